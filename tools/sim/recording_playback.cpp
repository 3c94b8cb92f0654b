/*
 * Loads a recording of headstage samples and serves it as the simulator's sample source. The
 * constructor does all the checking: it reads the JSON sidecar first, because the column count
 * found there is needed to turn the sample file's length into rows, and then maps the sample file.
 * Along the way it builds the table from stream to column that Fill looks up, and the inventory of
 * headstages. Every failure goes through Refuse, so the caller sees a std::runtime_error that
 * names the file.
 */
#include "sim/recording_playback.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "sim/sample_function.h"

namespace tavrosim {
namespace {

constexpr std::uint64_t kLargestSidecar = 4 * 1024 * 1024;
// Ten slots of 640 identifiers make up the 6400 headstage streams, so stream / 640 is the slot
// counted from 0.
constexpr std::uint32_t kSlotStreams = 640;
constexpr std::uint32_t kHeadstageStreams = 6400;
// A 64-channel headstage uses the 64 identifiers from 320 within its slot's 640.
constexpr std::uint32_t kHeadstage64First = 320;

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw std::runtime_error("cannot play " + path + ": " + why);
}

// The file's length; refuses all but regular files (a FIFO would block, a device never end).
std::uint64_t RegularFileSize(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) Refuse(path, std::strerror(errno));
  if (!S_ISREG(status.st_mode)) Refuse(path, "not a regular file");
  return static_cast<std::uint64_t>(status.st_size);
}

nlohmann::json ReadSidecar(const std::string& path) {
  // The size check comes before the open, so a FIFO or an oversized file is turned away without
  // reading from it.
  if (RegularFileSize(path) > kLargestSidecar) Refuse(path, "a sidecar of more than 4 MiB");
  std::ifstream in(path, std::ios::binary);
  try {
    return nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    Refuse(path, std::string("not JSON: ") + e.what());
  }
}

std::uint16_t SerialOf(const nlohmann::json& text) {
  // Base 16 takes the digits with or without 0x. A value that is not a string, such as null, gives
  // 0, and the cast keeps the low 16 bits.
  return text.is_string() ? static_cast<std::uint16_t>(std::strtoul(text.get<std::string>().c_str(), nullptr, 16)) : 0;
}

}  // namespace

RecordingPlayback::RecordingPlayback(const std::string& recording) : columnOfStream_(kHeadstageStreams, -1) {
  const std::string sidecarPath = recording + ".json";
  const nlohmann::json sidecar = ReadSidecar(sidecarPath);
  // A missing key or a wrong type in the sidecar throws a json exception, which the handler below
  // turns into a refusal. Refuse itself throws std::runtime_error, which that handler does not
  // catch, so its message arrives unchanged.
  try {
    if (sidecar.at("format") != "tavro-recording") Refuse(sidecarPath, "not a tavro recording's sidecar");
    if (sidecar.at("kind") != "headstage") Refuse(sidecarPath, "only headstage recordings can be played");
    if (sidecar.at("sample_type") != "int16") Refuse(sidecarPath, "the samples are not int16");
    const nlohmann::json& rate = sidecar.at("sample_rate");
    const double numerator = rate.at("numerator").get<double>(), denominator = rate.at("denominator").get<double>();
    if (!(numerator > 0 && denominator > 0)) Refuse(sidecarPath, "no sample rate");
    rate_ = numerator / denominator;
    const nlohmann::json& channels = sidecar.at("channels");
    columns_ = channels.size();
    if (columns_ == 0) Refuse(sidecarPath, "no channels");
    for (std::size_t c = 0; c < columns_; ++c) {
      const std::uint32_t stream = channels[c].at("stream").get<std::uint32_t>();
      if (stream >= kHeadstageStreams) Refuse(sidecarPath, "stream " + std::to_string(stream) + " is not a headstage's");
      // If two channels name the same stream, the later column wins.
      columnOfStream_[stream] = static_cast<std::int32_t>(c);
      // A slot whose streams the recording holds has a headstage, whether or not it is named.
      HeadstageRecord& slot = device_.headstages[stream / kSlotStreams];
      const std::uint32_t within = stream % kSlotStreams;
      // The guess is 64-channel (type 2) until one stream falls outside identifiers 320 to 383 of
      // the slot; type 1 then sticks. Stream 970 is 330 within the second slot and gives 2; a
      // following stream 650 is 10 within it and gives 1, whatever comes after.
      const bool fits64 = within >= kHeadstage64First && within < kHeadstage64First + 64 && slot.type != 1;
      slot = {static_cast<std::uint8_t>(fits64 ? 2 : 1), 0x11, 1, slot.serial};
    }
    const nlohmann::json& device = sidecar.at("device");
    device_.serial = SerialOf(device.at("serial_number"));
    // This runs after the channel loop so that a named headstage replaces the type guessed from
    // its streams and adds the serial.
    for (const nlohmann::json& headstage : device.value("headstages", nlohmann::json::array())) {
      const std::string name = headstage.at("name").get<std::string>();
      // The number follows the nine letters of "Headstage"; "Headstage 3" gives 3. Another prefix
      // or no number gives 0, and the entry is skipped.
      const unsigned long slot = name.rfind("Headstage", 0) == 0 ? std::strtoul(name.c_str() + 9, nullptr, 10) : 0;
      if (slot < 1 || slot > 10) continue;
      HeadstageRecord& record = device_.headstages[slot - 1];
      const bool mcu = headstage.at("kind").get<std::string>().find("microcontroller") != std::string::npos;
      record = {static_cast<std::uint8_t>(mcu ? 1 : 2), 0x11, 1, SerialOf(headstage.at("serial_number"))};
    }
  } catch (const nlohmann::json::exception& e) {
    Refuse(sidecarPath, e.what());
  }
  const std::uint64_t bytes = RegularFileSize(recording);
  // The division drops an incomplete last row: 20 bytes of 3 columns are 3 rows, and 18 bytes are
  // mapped.
  rows_ = bytes / (2 * columns_);
  if (rows_ == 0) Refuse(recording, "it holds no whole row of " + std::to_string(columns_) + " channels");
  const int fd = open(recording.c_str(), O_RDONLY);
  if (fd < 0) Refuse(recording, std::strerror(errno));
  mappedBytes_ = static_cast<std::size_t>(rows_ * 2 * columns_);
  void* mapped = mmap(nullptr, mappedBytes_, PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved at once, because close may overwrite errno. The mapping stays valid after the descriptor
  // is closed.
  const int error = errno;
  close(fd);
  if (mapped == MAP_FAILED) Refuse(recording, std::strerror(error));
  samples_ = static_cast<const std::uint8_t*>(mapped);
}

// A constructor that throws never gets here, so the mapping has to remain its last step that can
// fail.
RecordingPlayback::~RecordingPlayback() { munmap(const_cast<std::uint8_t*>(samples_), mappedBytes_); }

void RecordingPlayback::Fill(std::uint32_t stream, std::uint32_t first, std::size_t count, double, std::uint16_t* out) const {
  if (stream >= kHeadstageStreams) {
    // The front panel and the digital ports keep the sawtooth.
    for (std::size_t i = 0; i < count; ++i) out[i] = WireSample(stream, first + static_cast<std::uint32_t>(i));
    return;
  }
  const std::int32_t column = columnOfStream_[stream];
  // With 3 rows of 4 columns, sample 7 of column 2 comes from row 7 % 3 = 1, at byte (1 * 4 + 2) *
  // 2 = 12.
  for (std::size_t i = 0; i < count; ++i) {
    if (column < 0) {
      out[i] = 0;
      continue;
    }
    // Little-endian in the file, whatever the host's order.
    const std::uint8_t* sample = samples_ + (((first + i) % rows_) * columns_ + static_cast<std::size_t>(column)) * 2;
    out[i] = static_cast<std::uint16_t>(sample[0] | sample[1] << 8);
  }
}

}  // namespace tavrosim
