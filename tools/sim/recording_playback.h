#pragma once
// --play RECORDING: a recording of headstage channels made by `tavro record` (RECORDING and its
// sidecar RECORDING.json), played back as the device's headstage streams. Stream s carries the
// recorded column of stream s: sample n is row n mod rows of the recording, so a client that
// records from the start gets the recorded samples back, looping at the end; streams the
// recording does not hold send 0, the front panel and the digital ports the sawtooth. The
// headstages are sent at the recorded rate. The recording is
// mapped into memory, not read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/headstage_record.h"
#include "sim/sample_source.h"

namespace tavrosim {

// What the recording says about the device it came from.
struct RecordedDevice {
  std::uint16_t serial = 0;
  // Slot 1 first: the headstages the recording names (64-channel or microcontroller, with their
  // serials), and a 64-channel or microcontroller headstage for a slot whose streams it holds
  // without naming it; the others empty.
  std::array<HeadstageRecord, 10> headstages{};
};

class RecordingPlayback : public SampleSource {
 public:
  // Throws std::runtime_error saying what is wrong with the files: only regular files, a sidecar
  // of at most 4 MiB, of a headstage recording of 16-bit samples holding at least one row.
  explicit RecordingPlayback(const std::string& recording);
  ~RecordingPlayback() override;
  RecordingPlayback(const RecordingPlayback&) = delete;
  RecordingPlayback& operator=(const RecordingPlayback&) = delete;

  void Fill(std::uint32_t stream, std::uint32_t first, std::size_t count, double panelFrameRate,
            std::uint16_t* out) const override;
  double HeadstageRate() const override { return rate_; }
  const RecordedDevice& device() const { return device_; }
  std::uint64_t rows() const { return rows_; }

 private:
  const std::uint8_t* samples_ = nullptr;  // the mapped file
  std::size_t mappedBytes_ = 0;
  std::uint64_t rows_ = 0;
  std::size_t columns_ = 0;
  std::vector<std::int32_t> columnOfStream_;  // -1: not recorded
  double rate_ = 25000;
  RecordedDevice device_;
};

}  // namespace tavrosim
