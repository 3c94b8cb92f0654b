#include "sdk/streaming_process.h"

#include "foundation/exceptions.h"
#include "modules/tavro_channel.h"
#include "streaming/digital_input_streaming.h"
#include "streaming/headstage_acquisition.h"
#include "streaming/panel_analog_input_acquisition.h"

namespace tavro {

std::unique_ptr<InputStreaming> CreateStreamingProcess(AcquisitionKind kind, TavroChannel& first) {
  // The channel kinds match the acquisition's kind by the grammar of the channel names; the
  // class tests keep a mismatch from becoming undefined behaviour.
  switch (kind) {
    case AcquisitionKind::Headstage:
      if (auto* channel = dynamic_cast<HeadstageChannel*>(&first)) return std::make_unique<TavroHeadstageAcquisition>(*channel);
      break;
    case AcquisitionKind::PanelAnalogInput:
      if (auto* channel = dynamic_cast<PanelAnalogInputChannel*>(&first))
        return std::make_unique<PanelAnalogInputAcquisition>(*channel);
      break;
    case AcquisitionKind::PanelDigitalIO:
      if (auto* channel = dynamic_cast<PanelDigitalIOChannel*>(&first))
        return std::make_unique<DigitalInputStreamingPanelDIO>(*channel);
      break;
  }
  throw InternalError("The first channel is not of the kind the acquisition needs");
}

}  // namespace tavro
