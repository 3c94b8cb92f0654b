#pragma once
// The socket seam's one conversion between Ipv4SocketAddress and the platform's sockaddr_in
// (Winsock's on Windows, the C library's on POSIX: the same fields in network byte order).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

#include "foundation/socket_address.h"

namespace tavro {

inline sockaddr_in ToNative(const Ipv4SocketAddress& address) {
  sockaddr_in native{};
  native.sin_family = AF_INET;
  native.sin_port = htons(address.port);
  std::memcpy(&native.sin_addr, address.address.data(), 4);
  return native;
}

inline Ipv4SocketAddress FromNative(const sockaddr_in& native) {
  Ipv4SocketAddress address;
  std::memcpy(address.address.data(), &native.sin_addr, 4);
  address.port = ntohs(native.sin_port);
  return address;
}

}  // namespace tavro
