#include "tavro/device.h"

#include "device/control_connection.h"
#include "discovery/device_discovery.h"
#include "foundation/wide_text.h"
#include "foundation/winsock_startup.h"
#include "sdk/component_errors.h"
#include "sdk/device_session.h"

namespace tavro {
namespace {

const std::shared_ptr<Device::Impl>& Checked(const std::shared_ptr<Device::Impl>& impl) {
  if (!impl) throw Error("this tavro::Device was moved from and is not open");
  return impl;
}

// A device that takes the connection and never answers is most often serving another client.
constexpr const char* kOneClientHint =
    " (a Tavro serves one client at a time: it may be in use by another program, such as a running "
    "tavro record, monitor or serve, or a script)";

}  // namespace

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

Device::Device(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Device Device::Open(const std::string& host) {
  // The session takes the name as a C string: a NUL would cut it short, and the part before it
  // may well name another host.
  if (host.find('\0') != std::string::npos) throw InvalidArgument("bad host name: it holds a NUL character");
  const std::string context = "cannot open Tavro at " + host + ": ";
  try {
    return Device(std::make_shared<DeviceSession>(host));
  } catch (const ReplyNotAnswered& e) {
    throw Error(context + e.message() + kOneClientHint);
  } catch (const MzException& e) {
    throw Error(context + e.message());
  }
}

std::vector<std::string> Device::Discover() {
  return WithComponentText([] {
    WinsockStartup winsock;
    std::vector<std::string> hosts;
    for (const std::wstring& host : DiscoverDevices()) hosts.push_back(Utf8FromWide(host));
    return hosts;
  });
}

const std::string& Device::host() const { return Checked(impl_)->host(); }
std::string Device::Serial() const { return Checked(impl_)->Serial(); }
unsigned Device::ProtocolVersion() const {
  Checked(impl_);
  return 0;
}
std::vector<ModuleInfo> Device::Modules() const { return Checked(impl_)->Modules(); }
double Device::SpeakerVolume() const { return Checked(impl_)->SpeakerVolume(); }
void Device::SetSpeakerVolume(double volume) { Checked(impl_)->SetSpeakerVolume(volume); }

}  // namespace tavro
