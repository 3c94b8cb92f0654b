/*
 * Opens a Tavro by host name or hub address, finds devices on the network, and answers calls on an
 * open one. A Device is a handle on a shared Impl, made by Open as a direct session or through the
 * hub. The accessors first pass Checked, which turns use of a moved-from handle into an Error.
 * Failures of the component are caught here and leave as tavro::Error with its text. Find builds
 * on Open: it collects the devices that answer, then opens them in turn to read their serial
 * numbers.
 */
#include "tavro/device.h"

#include <array>
#include <cstdint>

#include "device/control_commands.h"
#include "device/control_connection.h"
#include "discovery/device_discovery.h"
#include "foundation/wide_text.h"
#include "foundation/winsock_startup.h"
#include "sdk/component_errors.h"
#include "hub/hub_endpoint.h"
#include "hub/hub_opening.h"
#include "sdk/device_session.h"

namespace tavro {
namespace {

// Moving from a Device empties its shared pointer, so a null one is reported here before it would
// be dereferenced. The argument's own reference is returned, so no reference count changes.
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
  // A hub address is handed over before the context text is made, and outside the try block, so
  // errors from OpenHub leave as they are.
  if (hub::IsHubAddress(host)) return Device(OpenHub(host));
  const std::string context = "cannot open Tavro at " + host + ": ";
  try {
    return Device(std::make_shared<DeviceSession>(host));
  } catch (const ReplyNotAnswered& e) {
    // Only a request left unanswered gets the hint about another client; other component failures
    // carry their own text alone.
    throw Error(context + e.message() + kOneClientHint);
  } catch (const MzException& e) {
    throw Error(context + e.message());
  }
}

std::vector<std::string> Device::Discover() {
  return WithComponentText([] {
    // Declared before the discovery call so that Winsock stays started until the lambda returns.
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
    // At most three digits are taken, so value cannot exceed 999. A fourth digit falls through to
    // the check below and is refused because it is not a dot.
    if (c >= '0' && c <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      ++digits;
      continue;
    }
    // Testing part here also guards the write below: the dot that would close a fifth number is
    // refused before bytes[4] is touched. Having no digits refuses an empty text, "1..2" and a
    // trailing dot.
    if (c != '.' || digits == 0 || value > 255 || part == bytes.size())
      throw InvalidArgument("'" + text + "' is not a dotted IPv4 address (such as 10.77.0.255)");
    bytes[part++] = static_cast<std::uint8_t>(value);
    value = 0;
    digits = 0;
  }
  // Too few numbers end up here: "10.77.0" leaves the loop with part at 3.
  if (part != bytes.size()) throw InvalidArgument("'" + text + "' is not a dotted IPv4 address (such as 10.77.0.255)");
  return {bytes, kDevicePort};
}

}  // namespace

std::vector<FoundDevice> Device::Find(const std::vector<std::string>& broadcastAddresses) {
  std::vector<Ipv4SocketAddress> targets;
  // The whole list is parsed before anything is sent, so one bad address refuses the call without
  // network traffic.
  for (const std::string& address : broadcastAddresses) targets.push_back(DottedAddress(address));
  // With no addresses given, the search goes to the limited broadcast address.
  if (targets.empty()) targets.push_back(Ipv4SocketAddress::From(255, 255, 255, 255, kDevicePort));
  std::vector<FoundDevice> found;
  WithComponentText([&] {
    WinsockStartup winsock;
    for (const DiscoveredDevice& d : DiscoverDevicesAt(targets)) found.push_back({Utf8FromWide(d.address.Dotted()), Utf8FromWide(d.name), "", ""});
  });
  for (FoundDevice& device : found) {
    try {
      // The Device is a temporary that goes at the end of this statement, so its hold on the
      // session is dropped before the next device is tried.
      device.serial = Open(device.address).Serial();
    } catch (const Error& e) {
      // A device that cannot be opened stays in the result with the reason, and the search goes on
      // with the others.
      device.problem = e.what();
    }
  }
  return found;
}

const std::string& Device::host() const { return Checked(impl_)->host(); }
std::string Device::Hub() const { return Checked(impl_)->hubAddress(); }
std::string Device::DeviceHost() const { return Checked(impl_)->deviceHost(); }
std::string Device::Serial() const { return Checked(impl_)->Serial(); }
unsigned Device::ProtocolVersion() const {
  Checked(impl_);
  return 0;
}
std::vector<ModuleInfo> Device::Modules() const { return Checked(impl_)->Modules(); }
double Device::SpeakerVolume() const { return Checked(impl_)->SpeakerVolume(); }
void Device::SetSpeakerVolume(double volume) { Checked(impl_)->SetSpeakerVolume(volume); }

}  // namespace tavro
