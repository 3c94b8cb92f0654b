#pragma once
// An IPv4 socket address as the component uses it: four address bytes in network order and a
// port in host order. Converted to and from the platform's sockaddr_in inside the socket seam.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace tavro {

struct Ipv4SocketAddress {
  std::array<std::uint8_t, 4> address{};  // network order: address[0] is the first dotted number
  std::uint16_t port = 0;                 // host order

  // The 32-bit address as it stands in the socket address, read as an unsigned number: the key
  // under which open devices are registered.
  std::uint32_t Key() const {
    std::uint32_t key;
    std::memcpy(&key, address.data(), sizeof key);
    return key;
  }

  // "a.b.c.d"
  std::wstring Dotted() const {
    return std::to_wstring(address[0]) + L"." + std::to_wstring(address[1]) + L"." +
           std::to_wstring(address[2]) + L"." + std::to_wstring(address[3]);
  }

  static Ipv4SocketAddress From(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                std::uint16_t port) {
    return Ipv4SocketAddress{{a, b, c, d}, port};
  }

  friend bool operator==(const Ipv4SocketAddress&, const Ipv4SocketAddress&) = default;
};

}  // namespace tavro
