#pragma once
// The names under which a channel's samples appear as columns of a block of samples: the module
// name and the channel name the client would open, "Headstage1/ai5", "PanelDigitalIO/port2".
// The front-panel analog input channel carries its 32 inputs together and gives 32 columns,
// "PanelAnalogInput/ai1" to "PanelAnalogInput/ai32", in input order.
#include "modules/tavro_channel.h"
#include "modules/tavro_module.h"

namespace tavro {

// One name per column of `channel`, in column order; never empty for a streamed channel.
NameList ChannelColumnNames(const TavroChannel& channel);

}  // namespace tavro
