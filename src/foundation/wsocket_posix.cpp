#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/deadline.h"
#include "foundation/exceptions.h"
#include "foundation/socket_address_native.h"
#include "foundation/wsocket.h"

namespace tavro {

namespace {
int S(NativeSocket s) { return static_cast<int>(s); }
// Reads errno, so it has to run before another library call can overwrite the value.
[[noreturn]] void Fail(const char* function) { throw LastError(static_cast<std::uint32_t>(errno), function); }

// Waits for `events` on the socket until the deadline; the returned events, 0 when the time ran
// out. A signal does not cut the wait short. A failure raises LastError naming `function`.
short Poll(int s, short events, const Deadline& deadline, const char* function = "poll") {
  for (;;) {
    pollfd entry{s, events, 0};
    const std::uint32_t left = deadline.Remaining();
    int ready = poll(&entry, 1, left == kInfinite ? -1 : static_cast<int>(RealMilliseconds(left)));
    if (ready > 0) return entry.revents;
    if (ready == 0) return 0;
    if (errno != EINTR) Fail(function);
  }
}

void SetNonBlocking(int s, bool on) {
  int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0) Fail("fcntl");
}
}  // namespace

WSocket::WSocket(Kind kind) {
  int s = kind == Kind::StreamTcp ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)
                                  : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) Fail("socket");
  socket_ = static_cast<NativeSocket>(s);
}

WSocket::~WSocket() { Close(); }

void WSocket::Close() noexcept {
  // The invalid mark makes a second Close, such as the destructor's, do nothing; the descriptor
  // number may by then belong to another open file.
  if (socket_ == kInvalidSocket) return;
  close(S(socket_));
  socket_ = kInvalidSocket;
}

void WSocket::Connect(const Ipv4SocketAddress& peer) {
  sockaddr_in native = ToNative(peer);
  int rc;
  do {
    rc = connect(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) Fail("connect");
}

bool WSocket::Connect(const Ipv4SocketAddress& peer, std::uint32_t milliseconds) {
  const Deadline deadline = Deadline(milliseconds);
  sockaddr_in native = ToNative(peer);
  SetNonBlocking(S(socket_), true);
  // A non-blocking connect that cannot finish at once goes on in the background (also when a
  // signal interrupts it); the socket turns writable when it has succeeded or failed.
  if (connect(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) < 0) {
    if (errno != EINPROGRESS && errno != EINTR) Fail("connect");
    if (Poll(S(socket_), POLLOUT, deadline) == 0) return false;
    // Being writable does not tell success from failure. SO_ERROR does, 0 meaning connected; its
    // value goes into errno because Fail reads it from there, for instance ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(S(socket_), SOL_SOCKET, SO_ERROR, &error, &length) < 0) Fail("connect");
    if (error != 0) {
      errno = error;
      Fail("connect");
    }
  }
  SetNonBlocking(S(socket_), false);
  return true;
}

void WSocket::Listen(int backlog) {
  if (listen(S(socket_), backlog) < 0) Fail("listen");
}

void WSocket::Bind(const Ipv4SocketAddress& local) {
  sockaddr_in native = ToNative(local);
  if (bind(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) < 0) Fail("bind");
}

Ipv4SocketAddress WSocket::LocalAddress() const {
  sockaddr_in native{};
  socklen_t length = sizeof native;
  if (getsockname(S(socket_), reinterpret_cast<sockaddr*>(&native), &length) < 0) Fail("getsockname");
  return FromNative(native);
}

std::size_t WSocket::Send(const void* data, std::size_t length) {
  ssize_t sent;
  // A signal that comes before any byte is taken repeats the call; a short count is returned as it
  // is, so the caller has to send the rest.
  do {
    sent = send(S(socket_), data, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) Fail("send");
  return static_cast<std::size_t>(sent);
}

std::size_t WSocket::Receive(void* buffer, std::size_t capacity) {
  ssize_t got;
  do {
    got = recv(S(socket_), buffer, capacity, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) Fail("recv");
  return static_cast<std::size_t>(got);
}

bool WSocket::WaitReadable(std::uint32_t milliseconds) {
  return Poll(S(socket_), POLLIN, Deadline(milliseconds)) != 0;
}

void WSocket::EnableBroadcast() {
  int on = 1;
  if (setsockopt(S(socket_), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) Fail(nullptr);
}

void WSocket::SendTo(const void* data, std::size_t length, const Ipv4SocketAddress& to) {
  sockaddr_in native = ToNative(to);
  if (sendto(S(socket_), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&native), sizeof native) < 0) {
    Fail("sendto");
  }
}

bool WSocket::ReadableNow() {
  // A poll, where Windows selects: a select set has room for descriptors below 1024 only, and a
  // process with many files open gets sockets numbered higher. A failure is reported under the
  // name of the call this stands for.
  return Poll(S(socket_), POLLIN, Deadline(0), "select") != 0;
}

std::size_t WSocket::ReceiveFrom(void* buffer, std::size_t capacity, Ipv4SocketAddress& from, bool& fromIpv4) {
  sockaddr_storage source{};
  socklen_t sourceLength = sizeof source;
  // MSG_TRUNC reports the datagram's real length, so a datagram that does not fit fails as it
  // does on Windows instead of arriving cut short.
  ssize_t got = recvfrom(S(socket_), buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&source), &sourceLength);
  if (got < 0) Fail("recvfrom");
  // With a capacity of 512, a 600-byte datagram returns 600 and is refused, while one of exactly
  // 512 passes. The failure is found here and not by the call, so errno is not used.
  if (static_cast<std::size_t>(got) > capacity) throw LastError(EMSGSIZE, "recvfrom");
  fromIpv4 = source.ss_family == AF_INET;
  if (fromIpv4) from = FromNative(*reinterpret_cast<sockaddr_in*>(&source));
  return static_cast<std::size_t>(got);
}

}  // namespace tavro
