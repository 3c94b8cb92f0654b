/*
 * Implements the socket class on Winsock, with the handle kept in socket_ from the constructor
 * until Close() resets it to kInvalidSocket. Addresses pass through ToNative and FromNative on
 * their way to and from the system calls, and a call that reports an error ends in Fail, which
 * throws. The waiting calls are built on select, and the timed Connect makes the socket
 * non-blocking while it waits. Nothing here calls WSAStartup, so Winsock must already be started
 * in the process before a socket is constructed.
 */
#include "foundation/socket_address_native.h"
#include "foundation/exceptions.h"
#include "foundation/tick_count.h"
#include "foundation/wsocket.h"

namespace tavro {

namespace {
SOCKET S(NativeSocket s) { return static_cast<SOCKET>(s); }
// Reads the calling thread's last Winsock error, so it must run before another socket call can
// overwrite that value.
[[noreturn]] void Fail(const char* function) { throw LastError(static_cast<std::uint32_t>(WSAGetLastError()), function); }

// The wait of `clockMilliseconds` of the component's clock, in real time.
timeval Interval(std::uint32_t clockMilliseconds) {
  const std::uint32_t milliseconds = RealMilliseconds(clockMilliseconds);
  // Splits the wait into whole seconds and microseconds: 2500 real milliseconds become 2 s and
  // 500000 us.
  return timeval{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
}

void SetNonBlocking(SOCKET s, bool on) {
  u_long mode = on ? 1 : 0;
  if (ioctlsocket(s, FIONBIO, &mode) == SOCKET_ERROR) Fail("ioctlsocket");
}
}  // namespace

WSocket::WSocket(Kind kind) {
  SOCKET s = kind == Kind::StreamTcp ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)
                                     : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  // A throw here leaves no object behind, so the destructor does not run, and there is no handle
  // to close.
  if (s == INVALID_SOCKET) Fail("socket");
  socket_ = static_cast<NativeSocket>(s);
}

WSocket::~WSocket() { Close(); }

void WSocket::Close() noexcept {
  // The sentinel makes a second call do nothing, so the destructor may follow an explicit Close()
  // without closing a handle value the system has since reused.
  if (socket_ == kInvalidSocket) return;
  closesocket(S(socket_));
  socket_ = kInvalidSocket;
}

void WSocket::Connect(const Ipv4SocketAddress& peer) {
  sockaddr_in native = ToNative(peer);
  if (connect(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) == SOCKET_ERROR) Fail("connect");
}

bool WSocket::Connect(const Ipv4SocketAddress& peer, std::uint32_t milliseconds) {
  sockaddr_in native = ToNative(peer);
  SetNonBlocking(S(socket_), true);
  // A non-blocking connect that cannot finish at once goes on in the background: the socket
  // turns writable when it succeeds and shows an exception when it fails.
  if (connect(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) == SOCKET_ERROR) {
    // WSAEWOULDBLOCK means the attempt is under way; any other error is a final failure.
    if (WSAGetLastError() != WSAEWOULDBLOCK) Fail("connect");
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_SET(S(socket_), &writable);
    FD_ZERO(&failed);
    FD_SET(S(socket_), &failed);
    timeval wait = Interval(milliseconds);
    // Winsock ignores the first argument. It reports a failed connect in the exception set, not
    // the writable one, so both sets are watched.
    int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) Fail("select");
    if (ready == 0) return false;
    // With select done and this set empty, the socket must be in the writable set: it is
    // connected.
    if (FD_ISSET(S(socket_), &failed)) {
      int error = 0;
      int length = sizeof error;
      if (getsockopt(S(socket_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == SOCKET_ERROR) {
        Fail("connect");
      }
      // SO_ERROR hands the reason back as a value, while Fail takes it from the thread's last
      // error, so it is stored there first.
      WSASetLastError(error);
      Fail("connect");
    }
  }
  SetNonBlocking(S(socket_), false);
  return true;
}

void WSocket::Listen(int backlog) {
  if (listen(S(socket_), backlog) == SOCKET_ERROR) Fail("listen");
}

void WSocket::Bind(const Ipv4SocketAddress& local) {
  sockaddr_in native = ToNative(local);
  if (bind(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) == SOCKET_ERROR) Fail("bind");
}

Ipv4SocketAddress WSocket::LocalAddress() const {
  sockaddr_in native{};
  // In and out: the buffer's size going in, the address's length coming back.
  int length = sizeof native;
  if (getsockname(S(socket_), reinterpret_cast<sockaddr*>(&native), &length) == SOCKET_ERROR) Fail("getsockname");
  return FromNative(native);
}

std::size_t WSocket::Send(const void* data, std::size_t length) {
  // Winsock counts bytes in an int, so length must fit in one.
  int sent = send(S(socket_), static_cast<const char*>(data), static_cast<int>(length), 0);
  if (sent == SOCKET_ERROR) Fail("send");
  return static_cast<std::size_t>(sent);
}

std::size_t WSocket::Receive(void* buffer, std::size_t capacity) {
  int got = recv(S(socket_), static_cast<char*>(buffer), static_cast<int>(capacity), 0);
  if (got == SOCKET_ERROR) Fail("recv");
  return static_cast<std::size_t>(got);
}

bool WSocket::WaitReadable(std::uint32_t milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(S(socket_), &readable);
  timeval wait = Interval(milliseconds);
  int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) Fail("select");
  return ready > 0;
}

void WSocket::EnableBroadcast() {
  int on = 1;
  if (setsockopt(S(socket_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR) {
    Fail(nullptr);
  }
}

void WSocket::SendTo(const void* data, std::size_t length, const Ipv4SocketAddress& to) {
  sockaddr_in native = ToNative(to);
  if (sendto(S(socket_), static_cast<const char*>(data), static_cast<int>(length), 0,
             reinterpret_cast<sockaddr*>(&native), sizeof native) == SOCKET_ERROR) {
    Fail("sendto");
  }
}

bool WSocket::ReadableNow() {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(S(socket_), &readable);
  // A zero time-out makes select report the present state and return at once.
  timeval zero{0, 0};
  int ready = select(0, &readable, nullptr, nullptr, &zero);
  if (ready == SOCKET_ERROR) Fail("select");
  return ready > 0;
}

std::size_t WSocket::ReceiveFrom(void* buffer, std::size_t capacity, Ipv4SocketAddress& from, bool& fromIpv4) {
  sockaddr_storage source{};
  int sourceLength = sizeof(sockaddr_in);
  // Winsock itself fails with WSAEMSGSIZE when the datagram exceeds the buffer, so no length check
  // follows.
  int got = recvfrom(S(socket_), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                     reinterpret_cast<sockaddr*>(&source), &sourceLength);
  if (got == SOCKET_ERROR) Fail("recvfrom");
  fromIpv4 = source.ss_family == AF_INET;
  // For another address family the caller's `from` keeps its old value.
  if (fromIpv4) from = FromNative(*reinterpret_cast<sockaddr_in*>(&source));
  return static_cast<std::size_t>(got);
}

}  // namespace tavro
