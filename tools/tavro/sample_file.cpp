#include "sample_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {

SampleFile::SampleFile(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw UsageError("cannot write --out " + path + ": " + std::strerror(errno));
}

SampleFile::~SampleFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void SampleFile::Write(const std::int16_t* samples, std::size_t count) {
  if (file_ == nullptr) throw ToolFailure("cannot write " + path_ + ": the file is closed");
  std::vector<unsigned char> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    auto value = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<unsigned char>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    throw ToolFailure("cannot write " + path_ + ": " + std::strerror(errno));
  bytes_ += bytes.size();
}

void SampleFile::Close() {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  file_ = nullptr;
  bool flushed = std::fflush(file) == 0;
  int error = errno;
  bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) throw ToolFailure("cannot write " + path_ + ": " + std::strerror(flushed ? errno : error));
}

OutputReservation::OutputReservation(const std::string& path) : path_(path) {
  if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
  } else {
    created_ = true;
  }
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) throw UsageError("cannot write --out " + path + ": " + std::strerror(errno));
  std::fclose(file);
}

OutputReservation::~OutputReservation() {
  if (created_ && !keep_) std::remove(path_.c_str());
}

void ReplaceFileContents(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) throw ToolFailure("cannot write " + temporary + ": " + std::strerror(errno));
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    throw ToolFailure("cannot write " + temporary + ": " + std::strerror(errno));
  }
  // Replacing an existing file by renaming works in one step on POSIX; where rename refuses an
  // existing target, the old file is removed first.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(path.c_str());
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
      throw ToolFailure("cannot replace " + path + ": " + std::strerror(errno));
  }
}

}  // namespace tavrotool
