#pragma once
// The figures `tavro monitor` shows for each channel, gathered over one refresh period: RMS,
// minimum, maximum, the last sample, and a state that marks the channels to look at. Samples are
// added as they arrive; Take() hands out the period's figures and starts the next period.
//
// States: "silent" when no sample arrived in the period, "flat" when every sample had the same
// value, "saturated" when at least 1 % of the samples sat at the ends of the 16-bit signed range
// (unsigned samples, the digital ports, are never saturated), "ok" otherwise.
//
// Not thread-safe: one thread adds and takes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tavrotool {

struct ChannelFigures {
  std::string name;
  std::uint64_t samples = 0;  // in the period
  double rms = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t last = 0;
  std::string state;             // "ok", "flat", "saturated" or "silent"
  double fullScale = 32768;      // the largest magnitude a sample can have: 65535 for unsigned ones
  std::vector<double> history;   // the RMS of the latest periods, oldest first, this one last
};

class ChannelMonitor {
 public:
  // `history` periods of RMS are kept per channel for the sparkline.
  ChannelMonitor(std::vector<std::string> names, bool unsignedSamples, std::size_t history = 24);

  std::size_t channels() const { return channels_.size(); }
  // `count` samples of channel `column`, `stride` samples apart (interleaved rows).
  void Add(std::size_t column, const std::int16_t* samples, std::size_t count, std::size_t stride = 1);
  std::vector<ChannelFigures> Take();

 private:
  struct Channel {
    std::string name;
    std::uint64_t count = 0;
    std::uint64_t atRails = 0;
    double sumOfSquares = 0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t last = 0;
    std::deque<double> history;
  };

  std::vector<Channel> channels_;
  bool unsigned_;
  std::size_t historyLength_;
};

}  // namespace tavrotool
