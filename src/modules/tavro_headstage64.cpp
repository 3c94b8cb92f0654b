/*
 * Generates the names ai1 to ai64 at construction and, when one is opened, turns its number into a
 * position through the map, so channels in name order are not in identifier order.
 */
#include "modules/tavro_headstage64.h"

#include "foundation/exceptions.h"
#include "modules/channel_identifiers.h"
#include "modules/channel_name_grammar.h"
#include "modules/headstage64_position_map.h"
#include "modules/serial_number_text.h"
#include "modules/tavro_channel.h"

namespace tavro {

TavroHeadstage64::TavroHeadstage64(TavroDevice& device, std::uint8_t index, std::uint16_t serial)
    : TavroSubModule(device, NumberedNames(L"ai", kHeadstage64Channels)), index_(index), serial_(serial) {}

std::unique_ptr<TavroModule> TavroHeadstage64::OpenModule(const wchar_t*) {
  throw MessageError("There are no sub-modules on a Headstage-64");
}

std::unique_ptr<TavroChannel> TavroHeadstage64::OpenChannel(const wchar_t* name) {
  auto number = NumberAfterPrefix(name, L"ai", 1, kHeadstage64Channels);
  if (!number) throw MessageError("Invalid channel name");
  // The range check above keeps the index inside the map's 64 entries. In slot 0, ai33 reads entry
  // 32, position 63, and gets identifier 383.
  return std::make_unique<Headstage64Channel>(device(), index_, Headstage64PositionMap[*number - 1]);
}

std::wstring TavroHeadstage64::SerialNumber() const { return SerialNumberText(serial_); }

}  // namespace tavro
