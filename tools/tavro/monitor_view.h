#pragma once
// What `tavro monitor` shows at each refresh: two status lines (the device, the time, the
// datagrams received and lost, the rates received, the page and the keys), a header, then one row
// per channel with its RMS, minimum, maximum and last sample, a level bar, a sparkline of its
// recent RMS and its state. Plain text (ASCII only, so that any terminal shows it); the live view
// adds the cursor movements. --json prints MonitorJson.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel_monitor.h"

namespace tavrotool {

struct MonitorSnapshot {
  std::string host;
  double seconds = 0;        // since the start
  double periodSeconds = 0;  // that the figures cover
  std::uint64_t datagramsReceived = 0;  // since the start
  std::uint64_t datagramsLost = 0;      // since the start
  double datagramsPerSecond = 0;        // in the period
  std::vector<ChannelFigures> channels;
  // Per channel, in the period: what arrived divided by the period.
  double SamplesPerSecond(const ChannelFigures& channel) const;
};

// The room a frame has: a terminal's rows and columns.
struct FrameSize {
  std::size_t rows = 24;
  std::size_t columns = 80;
};

// The lines of one refresh. With a `frame`, never more lines than its rows nor a line as wide as
// its columns (a line that fills the last column makes some terminals wrap): the status lines
// come first whatever the size, columns that do not fit are left out (the sparkline first, then
// the level bar, the last sample, the minimum and maximum), and the channels that do not fit are
// shown a page at a time, `page` counted from 0 (a page past the last shows the last). Without a
// frame: every channel and every column.
std::vector<std::string> RenderMonitor(const MonitorSnapshot& snapshot, std::optional<FrameSize> frame = std::nullopt,
                                       std::size_t page = 0);

// The pages `snapshot` takes in `frame`.
std::size_t MonitorPages(const MonitorSnapshot& snapshot, FrameSize frame);

nlohmann::ordered_json MonitorJson(const MonitorSnapshot& snapshot);

}  // namespace tavrotool
