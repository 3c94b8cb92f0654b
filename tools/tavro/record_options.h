#pragma once
// The command line of `tavro record`, checked before anything reaches the device.
#include <optional>
#include <string>
#include <vector>

#include "channel_selection.h"

namespace tavrotool {

// The front-panel clock divided by the largest and the smallest divider the device takes.
constexpr double kSlowestPanelRate = 40000000.0 / 65536;
constexpr double kFastestPanelRate = 40000000.0 / 543;
// Headstages and digital ports run at this fixed rate.
constexpr double kFixedRate = 25000.0;

struct RecordOptions {
  std::string host;
  ChannelSelection selection;
  double seconds = 0;
  std::string out;
  std::optional<double> rate;  // front-panel analog input only
  bool json = false;
  bool quiet = false;  // no progress line even on a terminal
};

// Raises UsageError for anything missing, malformed or out of range.
RecordOptions ParseRecordOptions(const std::vector<std::string>& words);

}  // namespace tavrotool
