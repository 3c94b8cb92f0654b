#pragma once
// The columns of the blocks a streaming process is read in: one per channel added, in the
// order added, except the front-panel analog input channel, whose one stream carries 32 inputs
// and gives 32 columns in input order.
#include <cstdint>
#include <vector>

#include "modules/tavro_module.h"

namespace tavro {

class InputStreaming;

struct BlockColumns {
  NameList names;                      // "Headstage1/ai5", "PanelAnalogInput/ai1", ...
  std::vector<std::uint16_t> streams;  // the stream identifier of each column
};

// REQUIRES: the session lock held (the channel list may change under AddChannel).
BlockColumns ColumnsOf(const InputStreaming& streaming);

}  // namespace tavro
