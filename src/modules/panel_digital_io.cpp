/*
 * Lists the ports by generated name and opens one by reading its number back, with the same prefix
 * and count on both sides so that each listed name opens.
 */
#include "modules/panel_digital_io.h"

#include "foundation/exceptions.h"
#include "modules/channel_identifiers.h"
#include "modules/channel_name_grammar.h"
#include "modules/tavro_channel.h"

namespace tavro {

PanelDigitalIO::PanelDigitalIO(TavroDevice& device)
    : TavroSubModule(device, NumberedNames(L"port", kPanelDigitalIOPorts)) {}

std::unique_ptr<TavroModule> PanelDigitalIO::OpenModule(const wchar_t*) {
  throw MessageError("There are no sub-modules on PanelDigitalIO");
}

std::unique_ptr<TavroChannel> PanelDigitalIO::OpenChannel(const wchar_t* name) {
  auto number = NumberAfterPrefix(name, L"port", 1, kPanelDigitalIOPorts);
  if (!number) throw MessageError("Invalid channel name");
  // Names count from 1 and ports from 0: "port3" becomes port 2, identifier 6434.
  return std::make_unique<PanelDigitalIOChannel>(device(), static_cast<std::uint16_t>(*number - 1));
}

}  // namespace tavro
