#include "tavro/device.h"

#include <array>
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

namespace {

// "a.b.c.d": four decimal numbers of 0 to 255 and nothing else.
Ipv4SocketAddress DottedAddress(const std::string& text) {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t part = 0, digits = 0;
  unsigned value = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';  // the end closes the last number
    if (c >= '0' && c <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      ++digits;
      continue;
    }
    if (c != '.' || digits == 0 || value > 255 || part == bytes.size())
      throw InvalidArgument("'" + text + "' is not a dotted IPv4 address (such as 10.77.0.255)");
    bytes[part++] = static_cast<std::uint8_t>(value);
    value = 0;
    digits = 0;
  }
  if (part != bytes.size()) throw InvalidArgument("'" + text + "' is not a dotted IPv4 address (such as 10.77.0.255)");
  return {bytes, kDevicePort};
}

}  // namespace

std::vector<FoundDevice> Device::Find(const std::vector<std::string>& broadcastAddresses) {
  std::vector<Ipv4SocketAddress> targets;
  for (const std::string& address : broadcastAddresses) targets.push_back(DottedAddress(address));
  if (targets.empty()) targets.push_back(Ipv4SocketAddress::From(255, 255, 255, 255, kDevicePort));
  std::vector<FoundDevice> found;
  WithComponentText([&] {
    WinsockStartup winsock;
    for (const DiscoveredDevice& d : DiscoverDevicesAt(targets)) found.push_back({Utf8FromWide(d.address.Dotted()), Utf8FromWide(d.name), "", ""});
  });
  for (FoundDevice& device : found) {
    try {
      device.serial = Open(device.address).Serial();
    } catch (const Error& e) {
      device.problem = e.what();
    }
  }
  return found;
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
