#pragma once
// Finding Tavro devices on the local network segment without knowing their names: a one-byte
// probe is broadcast three times to the devices' port, and every IPv4 address that answers within
// the fixed window is listed once, by its reverse-lookup host name or its dotted form.
//
// Blocking; takes at least 500 ms. Each call owns its own socket and port and shares nothing with
// sessions or other discoveries, so several threads may discover at once.
#include <string>
#include <vector>

#include "foundation/socket_address.h"

namespace tavro {

// A device that answered: the address its first answer came from, and the name it is listed by.
struct DiscoveredDevice {
  Ipv4SocketAddress address;
  std::wstring name;
};

// The host names of the answering devices in the order their first answers were read; empty
// when nobody answers. Raises LastError "socket", "sendto", "select" or "recvfrom" (the last also
// for an answer longer than 1500 bytes), or LastError without a function name when broadcast
// cannot be allowed. Nothing is returned once it raises.
std::vector<std::wstring> DiscoverDevices();

// The same discovery with every probe sent to each of `targets` in place of the limited broadcast:
// the broadcast address of a network the host has an interface on (a device behind a second
// network card is not reached by the limited broadcast, which leaves by the default route), or a
// device's own address. Raises as DiscoverDevices.
std::vector<DiscoveredDevice> DiscoverDevicesAt(const std::vector<Ipv4SocketAddress>& targets);

}  // namespace tavro
