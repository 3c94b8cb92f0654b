#include "foundation/socket_address_native.h"
#include "foundation/exceptions.h"
#include "foundation/wsocket.h"

namespace tavro {

namespace {
SOCKET S(NativeSocket s) { return static_cast<SOCKET>(s); }
[[noreturn]] void Fail(const char* function) { throw LastError(static_cast<std::uint32_t>(WSAGetLastError()), function); }
}  // namespace

WSocket::WSocket(Kind kind) {
  SOCKET s = kind == Kind::StreamTcp ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)
                                     : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) Fail("socket");
  socket_ = static_cast<NativeSocket>(s);
}

WSocket::~WSocket() { closesocket(S(socket_)); }

void WSocket::Connect(const Ipv4SocketAddress& peer) {
  sockaddr_in native = ToNative(peer);
  if (connect(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) == SOCKET_ERROR) Fail("connect");
}

void WSocket::Bind(const Ipv4SocketAddress& local) {
  sockaddr_in native = ToNative(local);
  if (bind(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) == SOCKET_ERROR) Fail("bind");
}

Ipv4SocketAddress WSocket::LocalAddress() const {
  sockaddr_in native{};
  int length = sizeof native;
  if (getsockname(S(socket_), reinterpret_cast<sockaddr*>(&native), &length) == SOCKET_ERROR) Fail("getsockname");
  return FromNative(native);
}

std::size_t WSocket::Send(const void* data, std::size_t length) {
  int sent = send(S(socket_), static_cast<const char*>(data), static_cast<int>(length), 0);
  if (sent == SOCKET_ERROR) Fail("send");
  return static_cast<std::size_t>(sent);
}

std::size_t WSocket::Receive(void* buffer, std::size_t capacity) {
  int got = recv(S(socket_), static_cast<char*>(buffer), static_cast<int>(capacity), 0);
  if (got == SOCKET_ERROR) Fail("recv");
  return static_cast<std::size_t>(got);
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
  timeval zero{0, 0};
  int ready = select(0, &readable, nullptr, nullptr, &zero);
  if (ready == SOCKET_ERROR) Fail("select");
  return ready > 0;
}

std::size_t WSocket::ReceiveFrom(void* buffer, std::size_t capacity, Ipv4SocketAddress& from, bool& fromIpv4) {
  sockaddr_storage source{};
  int sourceLength = sizeof(sockaddr_in);
  int got = recvfrom(S(socket_), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                     reinterpret_cast<sockaddr*>(&source), &sourceLength);
  if (got == SOCKET_ERROR) Fail("recvfrom");
  fromIpv4 = source.ss_family == AF_INET;
  if (fromIpv4) from = FromNative(*reinterpret_cast<sockaddr_in*>(&source));
  return static_cast<std::size_t>(got);
}

}  // namespace tavro
