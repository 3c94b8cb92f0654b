#pragma once
// Raw client sockets for the simulator's own tests: what a peer of the device does, written
// independently of the simulator's code.
#include <arpa/inet.h>
#include <netinet/in.h>
// The kernel's own header: its tcp_info counts the data segments a connection received.
#include <linux/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline sockaddr_in Endpoint(const std::string& address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1) throw std::invalid_argument(address);
  return endpoint;
}

class Socket {
 public:
  explicit Socket(int type) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
  }
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return fd_; }

  bool Readable(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
  }

 protected:
  int fd_;
};

// A control connection.
class Tcp : public Socket {
 public:
  explicit Tcp(const std::string& address, std::uint16_t port = 49576) : Socket(SOCK_STREAM) {
    sockaddr_in to = Endpoint(address, port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  void Send(const Bytes& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // One receive; empty on close or when nothing came within the time-out.
  Bytes ReadOnce(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (!Readable(timeout)) return {};
    std::uint8_t chunk[4096];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    return got > 0 ? Bytes(chunk, chunk + got) : Bytes{};
  }
  // Data segments received on the connection so far, however the reads took them.
  unsigned DataSegmentsReceived() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) throw std::runtime_error("TCP_INFO");
    return info.tcpi_data_segs_in;
  }
  // Reads until `count` bytes came, the peer closed or nothing more came within the time-out.
  Bytes Read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    Bytes all;
    while (all.size() < count) {
      Bytes more = ReadOnce(timeout);
      if (more.empty()) break;
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }
  // Everything until the peer closes (or the time-out passes without data).
  Bytes ReadToClose(std::chrono::milliseconds timeout = std::chrono::seconds(5)) { return Read(1 << 20, timeout); }
  // True when the peer closed the connection (a read returns 0) within the time-out.
  bool Closed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (!Readable(timeout)) return false;
    std::uint8_t byte;
    return recv(fd_, &byte, 1, MSG_PEEK) == 0;
  }
};

// A data-side client socket on its own loopback address.
class Udp : public Socket {
 public:
  explicit Udp(const std::string& localAddress) : Socket(SOCK_DGRAM) {
    sockaddr_in local = Endpoint(localAddress, 0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind");
    int size = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  void SendTo(const Bytes& bytes, const std::string& address, std::uint16_t port = 49576) {
    sockaddr_in to = Endpoint(address, port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  struct Datagram {
    Bytes bytes;
    sockaddr_in from{};
  };
  // One datagram, or nothing within the time-out.
  bool Receive(Datagram& datagram, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (!Readable(timeout)) return false;
    datagram.bytes.resize(65536);
    socklen_t length = sizeof datagram.from;
    ssize_t got = recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), 0,
                           reinterpret_cast<sockaddr*>(&datagram.from), &length);
    if (got < 0) return false;
    datagram.bytes.resize(static_cast<std::size_t>(got));
    return true;
  }
};

}  // namespace simtest
