#pragma once
// The device side of a data socket for tests that craft their own datagrams: a UDP socket bound to
// an address of the test's own range, connected to the component's data socket. Real sockets on
// loopback; nothing is simulated.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/socket_address.h"
#include "foundation/wasocket.h"
#include "support/test_network.h"

namespace tavrotest {

inline tavro::Ipv4SocketAddress Loopback(std::uint8_t last, std::uint16_t port) {
  return tavro::Ipv4SocketAddress::From(127, TestNetwork(), 30, last, port);
}

struct DatagramFields {
  std::uint16_t sequence = 0;
  std::uint32_t stream = 0;
  std::uint32_t timestamp = 0;
  std::uint8_t version = 0x80;
  std::uint8_t payloadType = 0x60;
  std::size_t length = 14;  // header included
};

// A datagram of the device's form; the payload bytes count up from 0.
inline std::vector<std::uint8_t> Datagram(const DatagramFields& f) {
  std::vector<std::uint8_t> d(f.length);
  std::uint8_t header[12] = {f.version, f.payloadType,
                             static_cast<std::uint8_t>(f.sequence >> 8), static_cast<std::uint8_t>(f.sequence),
                             static_cast<std::uint8_t>(f.timestamp >> 24), static_cast<std::uint8_t>(f.timestamp >> 16),
                             static_cast<std::uint8_t>(f.timestamp >> 8), static_cast<std::uint8_t>(f.timestamp),
                             static_cast<std::uint8_t>(f.stream >> 24), static_cast<std::uint8_t>(f.stream >> 16),
                             static_cast<std::uint8_t>(f.stream >> 8), static_cast<std::uint8_t>(f.stream)};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = i < 12 ? header[i] : static_cast<std::uint8_t>(i - 12);
  return d;
}

class DatagramPeer {
 public:
  // Binds to `local` (port 0: one the system picks).
  explicit DatagramPeer(const tavro::Ipv4SocketAddress& local) { socket_.Bind(local); }

  // Connects `data`, bound to .30.`dataHost` of the test network here, and this peer to each other. Each side
  // connects to the address the other actually uses: Wine binds a loopback address other than
  // 127.0.0.1 as the wildcard address, and such a socket then sends from, and once connected
  // receives on, 127.0.0.1.
  void Pair(tavro::WASocket& data, std::uint8_t dataHost) {
    data.Bind(Loopback(dataHost, 0));
    socket_.Connect(Loopback(dataHost, data.LocalAddress().port));
    data.Connect(socket_.LocalAddress());
    socket_.Connect(data.LocalAddress());
  }
  void Send(const std::vector<std::uint8_t>& bytes) { socket_.Send(bytes.data(), bytes.size()); }
  void SendDatagram(const DatagramFields& fields) { Send(Datagram(fields)); }

 private:
  tavro::WASocket socket_;
};

}  // namespace tavrotest
