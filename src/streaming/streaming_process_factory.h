#pragma once
// Which streaming process streams a channel, decided by the channel's class in one place for
// every surface (the automation objects and the SDK): a headstage input goes to a headstage
// analog acquisition, the front-panel analog input block to a front-panel analog input
// acquisition, a digital port to a front-panel digital input streaming; the speaker is not
// streamed.
#include <memory>
#include <optional>

#include "streaming/input_streaming.h"

namespace tavro {

class TavroChannel;

enum class StreamingKind { HeadstageAnalog, PanelAnalogInput, PanelDigitalInput };

// The kind of process that streams `channel`; none for a channel that is never streamed.
std::optional<StreamingKind> StreamingKindOf(const TavroChannel& channel);

// A new, idle process of `first`'s kind with `first` added. REQUIRES: the session lock. Raises
// the process's own refusals (the stream already in use), and InternalError for a channel that
// is never streamed.
std::unique_ptr<InputStreaming> CreateStreamingProcess(TavroChannel& first);

}  // namespace tavro
