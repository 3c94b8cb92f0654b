/*
 * Picks the streaming process for a channel from its runtime class, once as a kind and once as a
 * new object. Both functions test the same three classes, so a class added to one must be added to
 * the other, or a channel could report a kind and still be refused.
 */
#include "streaming/streaming_process_factory.h"

#include "foundation/exceptions.h"
#include "modules/tavro_channel.h"
#include "streaming/digital_input_streaming.h"
#include "streaming/headstage_acquisition.h"
#include "streaming/panel_analog_input_acquisition.h"

namespace tavro {

std::optional<StreamingKind> StreamingKindOf(const TavroChannel& channel) {
  if (dynamic_cast<const HeadstageChannel*>(&channel)) return StreamingKind::HeadstageAnalog;
  if (dynamic_cast<const PanelAnalogInputChannel*>(&channel)) return StreamingKind::PanelAnalogInput;
  if (dynamic_cast<const PanelDigitalIOChannel*>(&channel)) return StreamingKind::PanelDigitalInput;
  return std::nullopt;
}

std::unique_ptr<InputStreaming> CreateStreamingProcess(TavroChannel& first) {
  if (auto* channel = dynamic_cast<HeadstageChannel*>(&first)) return std::make_unique<TavroHeadstageAcquisition>(*channel);
  if (auto* channel = dynamic_cast<PanelAnalogInputChannel*>(&first)) return std::make_unique<PanelAnalogInputAcquisition>(*channel);
  if (auto* channel = dynamic_cast<PanelDigitalIOChannel*>(&first)) return std::make_unique<DigitalInputStreamingPanelDIO>(*channel);
  // Reached for the same channels to which StreamingKindOf answers nullopt.
  throw InternalError("No streaming process streams this channel");
}

}  // namespace tavro
