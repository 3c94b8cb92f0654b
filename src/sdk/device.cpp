#include "tavro/device.h"

#include <cwchar>

#include "device/headstage_table.h"
#include "discovery/device_discovery.h"
#include "foundation/wide_text.h"
#include "modules/channel_identifiers.h"
#include "modules/serial_number_text.h"
#include "sdk/component_errors.h"
#include "sdk/device_impl.h"

namespace tavro {
namespace {

// The slot a "HeadstageN" name asks for, read as the component reads it (leading blanks and a
// sign accepted, trailing characters ignored); 0 when it is not a headstage name.
long SlotOfName(const std::string& name) {
  if (name.rfind("Headstage", 0) != 0) return 0;
  std::wstring rest = WideFromUtf8(name.substr(9));
  return std::wcstol(rest.c_str(), nullptr, 10);
}

ModuleKind KindOfModule(const std::string& name, const HeadstageTable& table) {
  if (long slot = SlotOfName(name); slot >= 1 && slot <= kHeadstageSlots) {
    return RecordOfSlot(table, static_cast<int>(slot - 1)).type == kHeadstage64Type ? ModuleKind::Headstage64
                                                                                   : ModuleKind::HeadstageMCU;
  }
  if (name == "PanelAnalogOutput") return ModuleKind::PanelAnalogOutput;
  if (name == "PanelDigitalIO") return ModuleKind::PanelDigitalIO;
  if (name == "AudioMonitorSpeaker") return ModuleKind::AudioMonitorSpeaker;
  if (name == "AudioMonitorLineOutput") return ModuleKind::AudioMonitorLineOutput;
  return ModuleKind::PanelAnalogInput;
}

}  // namespace

bool IsFailedReceive(const MzException& e) {
  auto* failure = dynamic_cast<const LastError*>(&e);
  return failure != nullptr && failure->function() != nullptr &&
         std::string(failure->function()) == "WSAGetOverlappedResult";
}

const char* ModuleKindName(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::Headstage64: return "64-channel headstage";
    case ModuleKind::HeadstageMCU: return "microcontroller headstage";
    case ModuleKind::PanelAnalogInput: return "front-panel analog input";
    case ModuleKind::PanelAnalogOutput: return "front-panel analog output";
    case ModuleKind::PanelDigitalIO: return "front-panel digital I/O";
    case ModuleKind::AudioMonitorSpeaker: return "audio monitor speaker";
    case ModuleKind::AudioMonitorLineOutput: return "audio monitor line output";
  }
  return "";
}

Device::Impl::Impl(const std::string& host) : host_(host) {
  std::wstring name = WideFromUtf8(host);
  session_ = std::make_unique<TavroDevice>(name.c_str(), kDevicePort, kDevicePort);
}

std::unique_ptr<TavroModule> Device::Impl::OpenModule(const std::string& name) {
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
    throw Error(name + ": " + e.message());
  }
}

Device::Device(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Device Device::Open(const std::string& host) {
  // The session takes the name as a C string: a NUL would cut it short, and the part before it
  // may well name another host.
  if (host.find('\0') != std::string::npos) throw InvalidArgument("bad host name: it holds a NUL character");
  return WithComponentText([&] { return Device(std::make_shared<Impl>(host)); });
}

std::vector<std::string> Device::Discover() {
  return WithComponentText([] {
    WinsockStartup winsock;
    std::vector<std::string> hosts;
    for (const std::wstring& host : DiscoverDevices()) hosts.push_back(Utf8FromWide(host));
    return hosts;
  });
}

const std::string& Device::host() const { return impl_->host(); }

std::string Device::Serial() const {
  CriticalSection::Guard hold(impl_->lock());
  return Utf8FromWide(impl_->session().SerialNumber());
}

unsigned Device::ProtocolVersion() const { return 0; }

std::vector<ModuleInfo> Device::Modules() const {
  CriticalSection::Guard hold(impl_->lock());
  TavroDevice& session = impl_->session();
  WithComponentText([&] { session.QueryInventory(); });
  const NameList names = session.InstalledModules();  // a copy: every OpenModule rebuilds the list
  std::vector<ModuleInfo> modules;
  for (const std::wstring& wide : names) {
    ModuleInfo info;
    info.name = Utf8FromWide(wide);
    info.kind = KindOfModule(info.name, session.headstageTable());
    if (long slot = SlotOfName(info.name); slot >= 1 && slot <= kHeadstageSlots) {
      HeadstageRecord record = RecordOfSlot(session.headstageTable(), static_cast<int>(slot - 1));
      info.ready = record.Ready();
      info.slotStatus = record.status;
      info.slotReadyFlag = record.ready;
      info.serial = Utf8FromWide(SerialNumberText(record.serial));
    }
    try {
      std::unique_ptr<TavroModule> module = session.OpenModule(wide.c_str());
      info.openable = true;
      for (const std::wstring& channel : module->Channels()) info.channels.push_back(Utf8FromWide(channel));
    } catch (const MzException& e) {
      info.refusal = e.message();
    }
    modules.push_back(std::move(info));
  }
  return modules;
}

double Device::SpeakerVolume() const {
  CriticalSection::Guard hold(impl_->lock());
  return impl_->session().speakerVolume();
}

void Device::SetSpeakerVolume(double volume) {
  CriticalSection::Guard hold(impl_->lock());
  WithComponentText([&] { impl_->session().SetSpeakerVolume(volume); });
}

}  // namespace tavro
