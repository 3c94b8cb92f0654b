#pragma once
// The component's streaming process for a kind of recording, created from its first channel
// (with the session lock held, as every streaming operation is).
#include <memory>

#include "streaming/input_streaming.h"
#include "channel_selection.h"

namespace tavro {
class TavroChannel;
}

namespace tavrotool {

// Raises the component's own refusals (a channel of another kind, a stream already in use).
std::unique_ptr<tavro::InputStreaming> CreateStreamingProcess(RecordingKind kind, tavro::TavroChannel& first);

}  // namespace tavrotool
