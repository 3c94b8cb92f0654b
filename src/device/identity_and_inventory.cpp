// What the device says about itself: its identity (serial number, data exchange protocol) and
// its headstage table, from which the list of installed module names is built.
#include <algorithm>

#include "device/tavro_device.h"
#include "foundation/exceptions.h"

namespace tavro {

namespace {

// The only data exchange protocol this component speaks.
constexpr std::uint8_t kSupportedProtocol = 0;

// Listed for every device, whatever it reports, before the headstages.
constexpr const wchar_t* kFixedModuleNames[] = {L"PanelAnalogInput", L"PanelAnalogOutput", L"PanelDigitalIO",
                                                L"AudioMonitorSpeaker", L"AudioMonitorLineOutput"};

}  // namespace

void TavroDevice::QueryIdentity() {
  const auto code = static_cast<std::uint8_t>(ControlCommand::GetDeviceIdentity);
  SharedBuffer payload;
  if (ControlExchange(&code, 1, &payload) != kIdentityPayloadBytes) {
    throw MessageError("Failed to get device version and serial number");
  }
  const std::uint8_t* identity = payload.Data();
  serialNumber_ = static_cast<std::uint16_t>(identity[0] | (identity[1] << 8));
  if (identity[2] != kSupportedProtocol) {
    throw MessageError("The device uses a data exchange protocol that is incompatible with the current API version");
  }
}

void TavroDevice::QueryInventory() {
  const auto code = static_cast<std::uint8_t>(ControlCommand::GetHeadstageInfo);
  SharedBuffer payload;
  if (ControlExchange(&code, 1, &payload) != kInventoryPayloadBytes) throw MessageError("Failed to get headstage info");

  HeadstageTable table;
  std::copy_n(payload.Data(), table.size(), table.begin());
  NameList names(std::begin(kFixedModuleNames), std::end(kFixedModuleNames));
  for (int index = 0; index < 10; ++index) {
    if (RecordOfSlot(table, index).Present()) names.push_back(L"Headstage" + std::to_wstring(index + 1));
  }
  // Both are replaced only once the new list is complete, so a failure leaves the old ones.
  headstageTable_ = table;
  moduleNames_.swap(names);
}

}  // namespace tavro
