#pragma once
// The component's streaming process for a kind of acquisition, created from its first channel.
// REQUIRES: the session lock held, as for every streaming operation.
#include <memory>

#include "streaming/input_streaming.h"
#include "tavro/channel_names.h"

namespace tavro {

class TavroChannel;

// Raises the component's own refusals (a stream already in use).
std::unique_ptr<InputStreaming> CreateStreamingProcess(AcquisitionKind kind, TavroChannel& first);

}  // namespace tavro
