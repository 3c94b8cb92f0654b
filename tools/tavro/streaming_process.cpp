#include "streaming_process.h"

#include "modules/tavro_channel.h"
#include "streaming/digital_input_streaming.h"
#include "streaming/headstage_acquisition.h"
#include "streaming/panel_analog_input_acquisition.h"
#include "tool_failure.h"

namespace tavrotool {

std::unique_ptr<tavro::InputStreaming> CreateStreamingProcess(RecordingKind kind, tavro::TavroChannel& first) {
  // The channel kinds match the recording kind by construction of the channel list; the class
  // tests keep a mismatch from becoming undefined behaviour.
  switch (kind) {
    case RecordingKind::Headstage:
      if (auto* channel = dynamic_cast<tavro::HeadstageChannel*>(&first))
        return std::make_unique<tavro::TavroHeadstageAcquisition>(*channel);
      break;
    case RecordingKind::PanelAnalogInput:
      if (auto* channel = dynamic_cast<tavro::PanelAnalogInputChannel*>(&first))
        return std::make_unique<tavro::PanelAnalogInputAcquisition>(*channel);
      break;
    case RecordingKind::PanelDigitalIO:
      if (auto* channel = dynamic_cast<tavro::PanelDigitalIOChannel*>(&first))
        return std::make_unique<tavro::DigitalInputStreamingPanelDIO>(*channel);
      break;
  }
  throw ToolFailure("the first channel is not of the kind the recording needs");
}

}  // namespace tavrotool
