// The streaming processes are not part of this build yet: every recording is refused after its
// command line and channels have been checked.
#include "tavro/streaming_process.h"
#include "tavro/tool_failure.h"

namespace tavrotool {

std::unique_ptr<tavro::InputStreaming> CreateStreamingProcess(RecordingKind, tavro::TavroChannel&) {
  throw ToolFailure("the component's streaming processes are not part of this build yet");
}

}  // namespace tavrotool
