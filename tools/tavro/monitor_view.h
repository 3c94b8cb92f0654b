#pragma once
// What `tavro monitor` shows at each refresh: a header with the datagrams received and lost and
// the rate received, then one row per channel with its RMS, minimum, maximum and last sample, a
// level bar, a sparkline of its recent RMS and its state. Plain text (ASCII only, so that any
// terminal shows it); the live view adds the cursor movements. --once --json prints the JSON.
#include <cstddef>
#include <cstdint>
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

// At most `rows` lines (at least the header and one channel); channels that do not fit are
// counted on the last line.
std::vector<std::string> RenderMonitor(const MonitorSnapshot& snapshot, std::size_t rows);

nlohmann::ordered_json MonitorJson(const MonitorSnapshot& snapshot);

}  // namespace tavrotool
