#pragma once
// What the fuzz targets share: loopback sockets for the fake peers (the targets run natively
// only, so they use POSIX sockets directly), and the check that turns a wrong result into a
// finding the fuzzer keeps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/socket_address.h"

// A result that disagrees with the model is a finding: report it and abort, so that libFuzzer
// saves the input.
#define FUZZ_CHECK(condition, what)                                                       \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #condition, \
                   static_cast<const char*>(what));                                       \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace fuzzsupport {

// "127.N.c.d" on the test network N that TAVRO_TEST_NET names (0 when it is not set), so that a
// target run by scripts/test meets no other run's sockets.
inline std::string Address(int c, int d) {
  const char* net = std::getenv("TAVRO_TEST_NET");
  return "127." + std::string(net != nullptr && *net != '\0' ? net : "0") + "." + std::to_string(c) + "." +
         std::to_string(d);
}
inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

[[noreturn]] inline void Fatal(const char* what) {
  std::perror(what);
  std::abort();
}

inline sockaddr_in Native(const std::string& dotted, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) Fatal(dotted.c_str());
  return address;
}

inline tavro::Ipv4SocketAddress FromNative(const sockaddr_in& native) {
  tavro::Ipv4SocketAddress address;
  std::memcpy(address.address.data(), &native.sin_addr, 4);
  address.port = ntohs(native.sin_port);
  return address;
}

// A socket of `type` bound to dotted:port (0: any free port).
inline int Bound(int type, const std::string& dotted, std::uint16_t port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) Fatal("socket");
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Native(dotted, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fatal("bind");
  return fd;
}

inline int Listen(const std::string& dotted, std::uint16_t port) {
  int fd = Bound(SOCK_STREAM, dotted, port);
  if (listen(fd, 16) != 0) Fatal("listen");
  return fd;
}

inline sockaddr_in ToNative(const tavro::Ipv4SocketAddress& address) {
  sockaddr_in native{};
  native.sin_family = AF_INET;
  native.sin_port = htons(address.port);
  std::memcpy(&native.sin_addr, address.address.data(), 4);
  return native;
}

inline tavro::Ipv4SocketAddress LocalAddress(int fd) {
  sockaddr_in native{};
  socklen_t length = sizeof native;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&native), &length) != 0) Fatal("getsockname");
  return FromNative(native);
}

}  // namespace fuzzsupport
