/*
 * Generates 640 channel names at construction and opens one by using its number minus one as the
 * position, with no map between; the slot given to the constructor decides which identifier block
 * the channel falls in.
 */
#include "modules/tavro_headstage_mcu.h"

#include "foundation/exceptions.h"
#include "modules/channel_identifiers.h"
#include "modules/channel_name_grammar.h"
#include "modules/serial_number_text.h"
#include "modules/tavro_channel.h"

namespace tavro {

TavroHeadstageMCU::TavroHeadstageMCU(TavroDevice& device, std::uint8_t index, std::uint16_t serial)
    : TavroSubModule(device, NumberedNames(L"ai", kHeadstageMCUChannels)), index_(index), serial_(serial) {}

std::unique_ptr<TavroModule> TavroHeadstageMCU::OpenModule(const wchar_t*) {
  throw MessageError("There are no sub-modules on a Headstage-MCU");
}

std::unique_ptr<TavroChannel> TavroHeadstageMCU::OpenChannel(const wchar_t* name) {
  auto number = NumberAfterPrefix(name, L"ai", 1, kHeadstageMCUChannels);
  if (!number) throw MessageError("Invalid channel name");
  // In slot 1, ai640 gets position 639 and identifier 1279, one below the first identifier of slot
  // 2.
  return std::make_unique<HeadstageMCUChannel>(device(), index_, static_cast<std::uint16_t>(*number - 1));
}

std::wstring TavroHeadstageMCU::SerialNumber() const { return SerialNumberText(serial_); }

}  // namespace tavro
