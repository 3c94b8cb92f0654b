#pragma once
// The channels a recording asks for, as written on the command line: a module name, a slash and
// a comma-separated list of channel names or ranges, e.g.
//   Headstage1/ai1-64   Headstage2/ai1,ai5,ai9-12   PanelAnalogInput/ai1-ai32   PanelDigitalIO/port1-6
// A range is "aiN-M" or "aiN-aiM" (likewise for "port"), with N <= M; a module name alone means
// all its channels. Channels are kept in command-line order, grouped by module in the order the
// modules first appear; that is their order in the recording file. Whether a number exists on the module
// (ai65 on a 64-channel headstage, say) is the component's to say when the channel is opened.
#include <string>
#include <vector>

namespace tavrotool {

// Which streaming process records the selection. One recording uses one process.
enum class RecordingKind { Headstage, PanelAnalogInput, PanelDigitalIO };

struct ModuleChannels {
  std::string module;                 // as given, e.g. "Headstage1"
  std::vector<std::string> channels;  // channel names as the module knows them, e.g. "ai5"
};

struct ChannelSelection {
  RecordingKind kind = RecordingKind::Headstage;
  std::vector<ModuleChannels> modules;  // in command-line order; a module appears once
};

// Parses the channel arguments of `tavro record`. Raises UsageError naming the offending argument
// for a malformed list, an unknown module, a channel given twice, or modules of different kinds.
ChannelSelection ParseChannelSelection(const std::vector<std::string>& arguments);

// "Headstage1/ai5": the name under which a channel appears in summaries and the sidecar.
std::string QualifiedChannelName(const std::string& module, const std::string& channel);

}  // namespace tavrotool
