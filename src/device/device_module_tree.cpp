// The device as the root of its module tree: opening sub-modules by name.
#include <cwchar>

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "modules/channel_name_grammar.h"
#include "modules/panel_digital_io.h"
#include "modules/serial_number_text.h"
#include "modules/tavro_headstage64.h"
#include "modules/tavro_headstage_mcu.h"
#include "modules/tavro_panel_analog_input.h"
#include "modules/tavro_speaker.h"

namespace tavro {

namespace {
constexpr const wchar_t* kHeadstagePrefix = L"Headstage";
}  // namespace

std::unique_ptr<TavroModule> TavroDevice::OpenModule(const wchar_t* name) {
  // A headstage plugged in or readied since the last look can be opened without reopening.
  QueryInventory();
  return OpenListedModule(name);
}

std::unique_ptr<TavroModule> TavroDevice::OpenListedModule(const wchar_t* name) {
  if (name == nullptr) name = L"";

  if (std::wcsncmp(name, kHeadstagePrefix, std::wcslen(kHeadstagePrefix)) == 0) {
    long slot = ReadNameNumber(name + std::wcslen(kHeadstagePrefix));
    if (slot < 1 || slot > 10) throw MessageError("Invalid headstage number");
    auto index = static_cast<std::uint8_t>(slot - 1);
    HeadstageRecord record = RecordOfSlot(headstageTable_, index);
    // Readiness is judged before the type: an empty slot that reports ready is an unsupported type.
    if (!record.Ready()) throw MessageError("The requested headstage is not ready");
    switch (record.type) {
      case kHeadstage64Type: return std::make_unique<TavroHeadstage64>(*this, index, record.serial);
      case kHeadstageMCUType:
      case kHeadstageMCUType2: return std::make_unique<TavroHeadstageMCU>(*this, index, record.serial);
      default: throw MessageError("Unsupported headstage type");
    }
  }
  if (NameIs(name, L"PanelAnalogInput")) return std::make_unique<TavroPanelAnalogInput>(*this);
  if (NameIs(name, L"PanelDigitalIO")) return std::make_unique<PanelDigitalIO>(*this);
  if (NameIs(name, L"AudioMonitorSpeaker")) return std::make_unique<TavroSpeaker>(*this);
  throw MessageError("Invalid module name");
}

std::unique_ptr<TavroChannel> TavroDevice::OpenChannel(const wchar_t*) {
  throw MessageError("There are no channels on the base Tavro device. Please open its modules.");
}

std::wstring TavroDevice::SerialNumber() const { return SerialNumberText(serialNumber_); }

}  // namespace tavro
