#pragma once
// The command line of `tavro record`, checked before anything reaches the device.
#include <optional>
#include <string>
#include <vector>

#include "tavro/channel_names.h"

#include "command_line.h"

namespace tavrotool {

// Headstages and digital ports run at this fixed rate.
constexpr double kFixedRate = 25000.0;
// The front-panel rates, as the help and the docs print them: the front-panel clock of 40 MHz
// divided by the largest (65536) and the smallest (543) divider the device takes.
constexpr char kPanelRateRange[] = "610.35 Hz to 73664.8 Hz";

// The files of one kind of channels: one streaming process, one data file and its sidecar.
struct KindRecordingFiles {
  tavro::AcquisitionKind kind = tavro::AcquisitionKind::Headstage;
  std::vector<std::string> channels;  // the channel arguments of this kind, in command-line order
  std::string data;                   // "-" for standard output
  std::string sidecar;
  std::optional<std::string> mask;
};

struct RecordOptions {
  std::string host;
  std::vector<KindRecordingFiles> kinds;  // in the order the kinds first appear
  std::optional<double> seconds;  // none: until Ctrl-C or SIGTERM
  bool force = false;             // replace existing files
  std::optional<double> rate;     // front-panel analog input only
  bool json = false;
  bool quiet = false;  // nothing but errors: no progress line, no summary

  bool toStandardOutput() const { return kinds.size() == 1 && kinds[0].data == "-"; }
};

void DefineRecordOptions(CommandOptions& options);
// Raises UsageError for anything missing, malformed or out of range, and for files of the
// recording that would be one file.
RecordOptions ReadRecordOptions(const CommandOptions& options);

// Raises UsageError when two files of the recording (samples, sidecar, the sidecar's temporary
// file, mask) are one file. Once the files exist, this also sees the links that lead to one.
void RefuseSharedFiles(const std::vector<KindRecordingFiles>& kinds);

// The channel arguments grouped by kind (in the order the kinds first appear), each group in
// command-line order, files not yet named. UsageError for a malformed list.
std::vector<KindRecordingFiles> GroupChannelsByKind(const std::vector<std::string>& channels);

// The --rate option's value for `kinds`: the front-panel rate, or none when there is no
// front-panel analog input and `text` is the fixed rate. UsageError otherwise.
std::optional<double> ReadPanelRate(const std::string& text, const std::vector<KindRecordingFiles>& kinds);

// Whether the device can run its front panel at `hz`: the divider the component derives from it
// (40 MHz / hz, rounded) lies within 543 to 65536.
bool PanelRateInRange(double hz);

// "headstage", "digital", "panel": the part of a file name that tells a recording's kinds apart.
const char* KindFileWord(tavro::AcquisitionKind kind);

}  // namespace tavrotool
