/*
 * Wraps the socket calls so that descriptors are owned, set-up failures arrive as exceptions and
 * blocked threads can be woken. Address text becomes an endpoint and then a bound descriptor,
 * which closes itself if a later step throws. Threads then wait on their socket and a wake signal
 * together, while sending reports failure through its result.
 */
#include "sim/posix_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tavrosim {

FileDescriptor::~FileDescriptor() { Reset(); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a self-move would close the descriptor it should keep.
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

void FileDescriptor::Reset() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Reset harmless; closing the old number again could hit a descriptor that has
  // since reused it.
  fd_ = -1;
}

WakeSignal::WakeSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

// WaitReadable polls the counter without reading it, so one call releases present and later
// waiters alike.
void WakeSignal::Raise() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_.Get(), &one, sizeof one);
}

WaitResult WaitReadable(int fd, const WakeSignal& wake, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {fd, POLLIN, 0}};
  // Fixed once, so interruptions do not lengthen the wait: 500 ms interrupted after 200 leaves
  // about 300 for the next poll.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait = -1;
    if (timeout.count() >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A negative value would make poll wait forever; zero gives one last look.
      wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    int rc = poll(fds, 2, wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) throw std::system_error(errno, std::generic_category(), "poll");
    // Tested first, so a stop wins over pending data. Hang-ups and errors on the socket count as
    // Readable, and the caller's next read reveals them.
    if (fds[0].revents) return WaitResult::Woken;
    if (fds[1].revents) return WaitResult::Readable;
    return WaitResult::TimedOut;
  }
}

in_addr ParseIpv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) throw std::invalid_argument("not an IPv4 address: " + text);
  return address;
}

std::string FormatEndpoint(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

sockaddr_in MakeEndpoint(const std::string& address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr = ParseIpv4(address);
  endpoint.sin_port = htons(port);
  return endpoint;
}

namespace {

FileDescriptor OpenBound(int type, const std::string& address, std::uint16_t port, bool reuse) {
  sockaddr_in endpoint = MakeEndpoint(address, port);
  FileDescriptor fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) throw std::system_error(errno, std::generic_category(), "socket");
  int on = 1;
  // Lets a restarted listener bind while old connections on the port are still in TIME_WAIT.
  if (reuse) setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (type == SOCK_DGRAM) {
    setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // A benchmark's stand-in sender may then send data from the device's own address and port.
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  }
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) < 0) {
    throw std::system_error(errno, std::generic_category(),
                            std::string(type == SOCK_STREAM ? "bind TCP " : "bind UDP ") + FormatEndpoint(endpoint));
  }
  return fd;
}

}  // namespace

FileDescriptor OpenTcpListener(const std::string& address, std::uint16_t port) {
  FileDescriptor fd = OpenBound(SOCK_STREAM, address, port, true);
  if (listen(fd.Get(), 8) < 0) throw std::system_error(errno, std::generic_category(), "listen");
  return fd;
}

FileDescriptor OpenUdpSocket(const std::string& address, std::uint16_t port) {
  return OpenBound(SOCK_DGRAM, address, port, false);
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that would end
    // the process. A call may take only part: 4 of 10 bytes leaves 6 for the next round.
    ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace tavrosim
