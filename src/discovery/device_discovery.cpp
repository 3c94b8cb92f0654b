#include "discovery/device_discovery.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "device/control_commands.h"
#include "foundation/exceptions.h"
#include "foundation/name_resolution.h"
#include "foundation/socket_address.h"
#include "foundation/tick_count.h"
#include "foundation/wsocket.h"

namespace tavro {

namespace {

constexpr std::uint8_t kProbe = 0x04;
constexpr std::size_t kAnswerCapacity = 1500;

// Quiet time after each of the three probes: answers to the last probe get the longest wait.
constexpr std::array<std::uint32_t, 3> kPauseAfterProbeMs{100, 100, 300};

// The name a device is listed by. An address the resolver cannot turn into a name (on an isolated
// segment without a reachable name server the lookup fails outright rather than giving the
// numeric form) is listed by its dotted form, so one such answer does not lose the devices found.
std::wstring ListedName(const Ipv4SocketAddress& sender) {
  try {
    return HostNameOf(sender);
  } catch (const LastError&) {
    return sender.Dotted();
  }
}

}  // namespace

std::vector<std::wstring> DiscoverDevices() {
  std::vector<std::wstring> names;
  for (DiscoveredDevice& device : DiscoverDevicesAt({Ipv4SocketAddress::From(255, 255, 255, 255, kDevicePort)}))
    names.push_back(std::move(device.name));
  return names;
}

std::vector<DiscoveredDevice> DiscoverDevicesAt(const std::vector<Ipv4SocketAddress>& targets) {
  WSocket socket(WSocket::Kind::DatagramUdp);
  socket.EnableBroadcast();

  // The socket stays unbound: the first send gives it a port, and the devices answer to it.
  for (std::uint32_t pause : kPauseAfterProbeMs) {
    for (const Ipv4SocketAddress& target : targets) socket.SendTo(&kProbe, sizeof kProbe, target);
    SleepMilliseconds(pause);
  }

  std::vector<DiscoveredDevice> devices;
  std::array<std::uint8_t, kAnswerCapacity> answer;
  while (socket.ReadableNow()) {
    Ipv4SocketAddress sender;
    bool senderIsIpv4 = false;
    socket.ReceiveFrom(answer.data(), answer.size(), sender, senderIsIpv4);
    if (!senderIsIpv4) continue;
    // One device may answer every probe, and from any port: the address alone identifies it.
    bool known = std::any_of(devices.begin(), devices.end(),
                             [&](const DiscoveredDevice& d) { return d.address.address == sender.address; });
    if (known) continue;
    devices.push_back({sender, ListedName(sender)});
  }
  return devices;
}

}  // namespace tavro
