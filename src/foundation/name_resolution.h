#pragma once
// Name services of the platform: forward resolution of a device name and reverse lookup of an
// address. Windows: GetAddrInfoW / GetNameInfoW. POSIX: getaddrinfo / getnameinfo on the UTF-8 form.
#include <string>

#include "foundation/socket_address.h"

namespace tavro {

// Resolves a host name or dotted IPv4 address (no service part) to its first IPv4 address, with
// stream (TCP) hints when `stream` is true and datagram (UDP) hints otherwise. The port of the
// result is 0. Raises LastError without a function name, with the resolver's error.
Ipv4SocketAddress ResolveIPv4(const std::wstring& name, bool stream);

// The host name of an address by reverse lookup (fully qualified), or its dotted form when the
// system finds no name. Raises LastError "GetNameInfoW" when the lookup itself fails.
std::wstring HostNameOf(const Ipv4SocketAddress& address);

}  // namespace tavro
