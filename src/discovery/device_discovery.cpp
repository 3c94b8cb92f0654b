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
  WSocket socket(WSocket::Kind::DatagramUdp);
  socket.EnableBroadcast();

  // The socket stays unbound: the first send gives it a port, and the devices answer to it.
  const Ipv4SocketAddress broadcast = Ipv4SocketAddress::From(255, 255, 255, 255, kDevicePort);
  for (std::uint32_t pause : kPauseAfterProbeMs) {
    socket.SendTo(&kProbe, sizeof kProbe, broadcast);
    SleepMilliseconds(pause);
  }

  std::vector<Ipv4SocketAddress> seen;
  std::vector<std::wstring> names;
  std::array<std::uint8_t, kAnswerCapacity> answer;
  while (socket.ReadableNow()) {
    Ipv4SocketAddress sender;
    bool senderIsIpv4 = false;
    socket.ReceiveFrom(answer.data(), answer.size(), sender, senderIsIpv4);
    if (!senderIsIpv4) continue;
    // One device may answer every probe, and from any port: the address alone identifies it.
    bool known = std::any_of(seen.begin(), seen.end(),
                             [&](const Ipv4SocketAddress& s) { return s.address == sender.address; });
    if (known) continue;
    seen.push_back(sender);
    names.push_back(ListedName(sender));
  }
  return names;
}

}  // namespace tavro
