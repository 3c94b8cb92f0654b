/*
 * Add folds samples into running figures per channel, and Take turns those into one period's
 * report and resets them. Samples themselves are not stored, so memory does not grow with their
 * number. The last sample and the RMS history carry over into the next period.
 */
#include "channel_monitor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrotool {

ChannelMonitor::ChannelMonitor(std::vector<std::string> names, bool unsignedSamples, std::size_t history)
    : unsigned_(unsignedSamples), historyLength_(std::max<std::size_t>(1, history)) {
  for (std::string& name : names) channels_.push_back({std::move(name)});
}

void ChannelMonitor::Add(std::size_t column, const std::int16_t* samples, std::size_t count, std::size_t stride) {
  if (column >= channels_.size() || count == 0) return;
  Channel& c = channels_[column];
  for (std::size_t i = 0; i < count; ++i) {
    // The cast reads the same 16 bits as 0 to 65535, so a stored -1 counts as 65535.
    std::int32_t value = unsigned_ ? static_cast<std::uint16_t>(samples[i * stride]) : samples[i * stride];
    if (c.count == 0) c.minimum = c.maximum = value;
    c.minimum = std::min(c.minimum, value);
    c.maximum = std::max(c.maximum, value);
    c.sumOfSquares += static_cast<double>(value) * value;
    if (!unsigned_ && (value == std::numeric_limits<std::int16_t>::min() || value == std::numeric_limits<std::int16_t>::max()))
      ++c.atRails;
    c.last = value;
    ++c.count;
  }
}

std::vector<ChannelFigures> ChannelMonitor::Take() {
  std::vector<ChannelFigures> figures;
  for (Channel& c : channels_) {
    ChannelFigures f;
    f.name = c.name;
    f.samples = c.count;
    f.rms = c.count ? std::sqrt(c.sumOfSquares / static_cast<double>(c.count)) : 0;
    f.minimum = c.minimum;
    f.maximum = c.maximum;
    f.last = c.last;
    f.fullScale = unsigned_ ? 65535 : 32768;
    if (c.count == 0) {
      f.state = "silent";
    } else if (c.minimum == c.maximum) {
      // Tested before saturation, so a channel stuck at 32767 is reported as flat.
      f.state = "flat";
    } else if (c.atRails * 100 >= c.count) {
      // One percent in whole numbers: 2 of 200 samples gives 200 >= 200 and is saturated, 1 of 200
      // is not.
      f.state = "saturated";
    } else {
      f.state = "ok";
    }
    c.history.push_back(f.rms);
    if (c.history.size() > historyLength_) c.history.pop_front();
    f.history.assign(c.history.begin(), c.history.end());
    figures.push_back(std::move(f));
    const std::int32_t last = c.last;
    // The values follow Channel's field order; name and history are moved into the temporary
    // first, so both survive the reset.
    c = Channel{std::move(c.name), 0, 0, 0, 0, 0, last, std::move(c.history)};
  }
  return figures;
}

}  // namespace tavrotool
