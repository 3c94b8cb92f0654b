/*
 * Offers one channel for the whole input block and opens it by exact name, without reading a
 * number from it.
 */
#include "modules/tavro_panel_analog_input.h"

#include "foundation/exceptions.h"
#include "modules/channel_name_grammar.h"
#include "modules/tavro_channel.h"

namespace tavro {

namespace {
constexpr const wchar_t* kChannelName = L"ai1-ai32";
}  // namespace

TavroPanelAnalogInput::TavroPanelAnalogInput(TavroDevice& device) : TavroSubModule(device, {kChannelName}) {}

std::unique_ptr<TavroModule> TavroPanelAnalogInput::OpenModule(const wchar_t*) {
  throw MessageError("There are no sub-modules on PanelAnalogInput");
}

std::unique_ptr<TavroChannel> TavroPanelAnalogInput::OpenChannel(const wchar_t* name) {
  // The whole text must match, so "ai1" is refused, as is the full name with a trailing space.
  if (!NameIs(name, kChannelName)) throw MessageError("Invalid channel name");
  return std::make_unique<PanelAnalogInputChannel>(device());
}

}  // namespace tavro
