#pragma once
// Resolving a device's network name (a host name or a dotted IPv4 address; it cannot carry a
// port) to the IPv4 address a session connects to.
#include <string>

#include "foundation/socket_address.h"

namespace tavro {

// The first IPv4 address of `name`, looked up with stream (TCP) hints when `stream` is true and
// datagram (UDP) hints otherwise; the port of the result is 0. The whole name goes to the
// resolver with no service part. Raises LastError without a function name when it does not
// resolve. The root object uses it, with stream hints, to find an already open session.
Ipv4SocketAddress ResolveDeviceAddress(const std::wstring& name, bool stream);

}  // namespace tavro
