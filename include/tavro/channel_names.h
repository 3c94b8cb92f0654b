#pragma once
// The channels of an acquisition, named as a user writes them: a module name, a slash and a
// comma-separated list of channel names or ranges, e.g.
//   Headstage1/ai1-64   Headstage2/ai1,ai5,ai9-12   PanelAnalogInput   PanelDigitalIO/port1-6
// A range is "aiN-M" or "aiN-aiM" (likewise for "port"), with N <= M; a module name alone means
// all its channels. The 32 front-panel analog inputs travel as one stream and are taken together
// ("PanelAnalogInput", "PanelAnalogInput/ai1-ai32" or "PanelAnalogInput/ai1-32"). Channels keep
// the order given, grouped by module in the order the modules first appear: that is their order
// in the acquisition's rows. Whether a number exists on the module (ai65 on a 64-channel
// headstage, say) is checked when the acquisition opens the channel.
//
// Pure functions of their arguments; safe from any thread.
#include <string>
#include <vector>

namespace tavro {

// Which kind of streaming process acquires the channels. One acquisition is of one kind.
enum class AcquisitionKind { Headstage, PanelAnalogInput, PanelDigitalIO };

struct ModuleChannels {
  std::string module;                 // as given, e.g. "Headstage1"
  std::vector<std::string> channels;  // channel names as the module knows them ("ai5"); empty: all
};

struct ChannelSelection {
  AcquisitionKind kind = AcquisitionKind::Headstage;
  std::vector<ModuleChannels> modules;  // in the order given; a module appears once
};

// Module names are taken only whole: "Headstage1" to "Headstage10", "PanelAnalogInput",
// "PanelDigitalIO". Raises tavro::InvalidArgument naming the offending argument for a malformed
// list, an unknown module ("Headstage1,Headstage2", "Headstage 2"), a channel given twice, or
// modules of different kinds ("bad channel list 'Headstage1/ai0': 'ai0' numbers channels from 1").
ChannelSelection ParseChannelSelection(const std::vector<std::string>& arguments);

// "Headstage1/ai5": a channel's name within its device.
std::string QualifiedChannelName(const std::string& module, const std::string& channel);

}  // namespace tavro
