#pragma once
// A hub's address, "tcp://HOST:PORT": the data (PUB) socket is there, the describe (REP) socket
// on PORT + 1 of the same host. Also tells a hub address from a device host, and loopback
// addresses (which serve the own machine only) from the others.
//
// Pure functions; safe from any thread. Parse raises tavro::InvalidArgument naming the text.
#include <cstdint>
#include <string>

namespace tavro::hub {

constexpr std::uint16_t kDefaultPort = 49580;
constexpr char kDefaultEndpoint[] = "tcp://127.0.0.1:49580";

struct HubEndpoint {
  std::string host;  // a dotted IPv4 address, a host name, "*" (every interface) or an interface name
  std::uint16_t port = kDefaultPort;

  std::string data() const { return "tcp://" + host + ":" + std::to_string(port); }
  std::string describe() const { return "tcp://" + host + ":" + std::to_string(port + 1); }
  // 127.0.0.0/8 or "localhost": only programs of this machine reach it.
  bool loopback() const;
};

// Whether `address` is a hub's ("tcp://..."), not a device host.
bool IsHubAddress(const std::string& address);
// "tcp://HOST:PORT", PORT from 1 to 65534 (PORT + 1 is the describe socket's).
HubEndpoint ParseEndpoint(const std::string& text);

}  // namespace tavro::hub
