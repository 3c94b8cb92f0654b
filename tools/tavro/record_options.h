#pragma once
// The command line of `tavro record`, checked before anything reaches the device.
#include <optional>
#include <string>
#include <vector>

#include "channel_selection.h"
#include "command_line.h"

namespace tavrotool {

// Headstages and digital ports run at this fixed rate.
constexpr double kFixedRate = 25000.0;
// The front-panel rates, as the help and the docs print them: the front-panel clock of 40 MHz
// divided by the largest (65536) and the smallest (543) divider the device takes.
constexpr char kPanelRateRange[] = "610.35 Hz to 73664.8 Hz";

struct RecordOptions {
  std::string host;
  ChannelSelection selection;
  double seconds = 0;
  std::string out;                     // "-" for standard output
  std::optional<std::string> sidecar;  // in place of OUT.json; required with --out -
  bool force = false;                  // replace existing files
  bool mask = false;                   // write the validity mask OUT.mask
  std::optional<double> rate;          // front-panel analog input only
  bool json = false;
  bool quiet = false;  // no progress line even on a terminal

  bool toStandardOutput() const { return out == "-"; }
  std::string sidecarPath() const { return sidecar ? *sidecar : out + ".json"; }
};

void DefineRecordOptions(CommandOptions& options);
// Raises UsageError for anything missing, malformed or out of range.
RecordOptions ReadRecordOptions(const CommandOptions& options);

// Whether the device can run its front panel at `hz`: the divider the component derives from it
// (40 MHz / hz, rounded) lies within 543 to 65536.
bool PanelRateInRange(double hz);

}  // namespace tavrotool
