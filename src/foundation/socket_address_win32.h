#pragma once
// Windows side of the socket seam: conversion between Ipv4SocketAddress and sockaddr_in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "foundation/socket_address.h"

namespace tavro::win32 {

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

}  // namespace tavro::win32
