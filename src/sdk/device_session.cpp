/*
 * Carries out the device calls on one component session, turning UTF-8 names into the wide text
 * the component takes and its answers back into UTF-8. Serial, module list and speaker volume hold
 * the session's lock for the whole exchange; OpenModule relies on its caller holding it, and
 * OpenAcquisition hands the session on to a new DeviceAcquisition. Headstage names are parsed into
 * slot numbers, which lead to the records that give a module's kind, its state and the reason for
 * a refusal.
 */
#include "sdk/device_session.h"

#include <cwchar>

#include "device/headstage_table.h"
#include "foundation/wide_text.h"
#include "modules/channel_identifiers.h"
#include "modules/serial_number_text.h"
#include "sdk/component_errors.h"
#include "sdk/device_acquisition.h"

namespace tavro {
namespace {

// The slot of a "HeadstageN" name as the device's inventory lists it; 0 for other modules.
long SlotOfName(const std::string& name) {
  // The prefix must stand at position 0. "Headstage4" leaves "4" and gives 4; a name with no
  // digits after the prefix gives 0, so callers check the range before they use the result.
  if (name.rfind("Headstage", 0) != 0) return 0;
  std::wstring rest = WideFromUtf8(name.substr(9));
  return std::wcstol(rest.c_str(), nullptr, 10);
}

ModuleKind KindOfModule(const std::string& name, const HeadstageTable& table) {
  // Names count slots from 1 and the table from 0: "Headstage4" reads record 3. The range check
  // comes before the cast and keeps the index inside the table.
  if (long slot = SlotOfName(name); slot >= 1 && slot <= kHeadstageSlots) {
    return RecordOfSlot(table, static_cast<int>(slot - 1)).type == kHeadstage64Type ? ModuleKind::Headstage64
                                                                                   : ModuleKind::HeadstageMCU;
  }
  if (name == "PanelAnalogOutput") return ModuleKind::PanelAnalogOutput;
  if (name == "PanelDigitalIO") return ModuleKind::PanelDigitalIO;
  if (name == "AudioMonitorSpeaker") return ModuleKind::AudioMonitorSpeaker;
  if (name == "AudioMonitorLineOutput") return ModuleKind::AudioMonitorLineOutput;
  // Also reached by a name that matches nothing above, including a headstage name whose slot is
  // out of range.
  return ModuleKind::PanelAnalogInput;
}

}  // namespace

DeviceSession::DeviceSession(const std::string& host) : Device::Impl(host) {
  std::wstring name = WideFromUtf8(host);
  session_ = std::make_unique<TavroDevice>(name.c_str(), kDevicePort, kDevicePort);
}

std::unique_ptr<TavroModule> DeviceSession::OpenModule(const std::string& name) {
  std::wstring wide = WideFromUtf8(name);
  try {
    return session_->OpenModule(wide.c_str());
  } catch (const MzException& e) {
    // The component refuses an empty slot as "not ready"; say what is there. OpenModule has
    // just refreshed the inventory.
    if (long slot = SlotOfName(name); slot >= 1 && slot <= kHeadstageSlots) {
      HeadstageRecord record = RecordOfSlot(session_->headstageTable(), static_cast<int>(slot - 1));
      if (!record.Present()) throw Error(name + ": no headstage in slot " + std::to_string(slot));
    }
    // A headstage that is present but refused, and every other module, keeps the component's own
    // reason behind the name.
    throw Error(name + ": " + e.message());
  }
}

std::string DeviceSession::Serial() {
  CriticalSection::Guard hold(lock());
  return Utf8FromWide(session_->SerialNumber());
}

std::vector<ModuleInfo> DeviceSession::Modules() {
  CriticalSection::Guard hold(lock());
  TavroDevice& session = *session_;
  // One look at the inventory; every module is opened from it.
  WithComponentText([&] { session.QueryInventory(); });
  const NameList names = session.InstalledModules();
  std::vector<ModuleInfo> modules;
  for (const std::wstring& wide : names) {
    ModuleInfo info;
    info.name = Utf8FromWide(wide);
    info.kind = KindOfModule(info.name, session.headstageTable());
    // Only headstages have a slot record; for other modules these fields keep their defaults.
    if (long slot = SlotOfName(info.name); slot >= 1 && slot <= kHeadstageSlots) {
      HeadstageRecord record = RecordOfSlot(session.headstageTable(), static_cast<int>(slot - 1));
      info.ready = record.Ready();
      info.slotStatus = record.status;
      info.slotReadyFlag = record.ready;
      info.serial = Utf8FromWide(SerialNumberText(record.serial));
    }
    // A refusal is caught per module, so one that cannot be opened is still listed, with its
    // reason, and the rest follow. The opened module is let go at the end of each pass.
    try {
      std::unique_ptr<TavroModule> module = session.OpenListedModule(wide.c_str());
      info.openable = true;
      for (const std::wstring& channel : module->Channels()) info.channels.push_back(Utf8FromWide(channel));
    } catch (const MzException& e) {
      info.refusal = e.message();
    }
    modules.push_back(std::move(info));
  }
  return modules;
}

double DeviceSession::SpeakerVolume() {
  CriticalSection::Guard hold(lock());
  return session_->speakerVolume();
}

void DeviceSession::SetSpeakerVolume(double volume) {
  CriticalSection::Guard hold(lock());
  WithComponentText([&] { session_->SetSpeakerVolume(volume); });
}

std::unique_ptr<AcquisitionSource> DeviceSession::OpenAcquisition(const ChannelSelection& selection) {
  // shared_from_this needs a session already owned by a shared_ptr, else it throws
  // std::bad_weak_ptr. It yields the base Impl, hence the cast.
  return std::make_unique<DeviceAcquisition>(std::static_pointer_cast<DeviceSession>(shared_from_this()), selection);
}

}  // namespace tavro
