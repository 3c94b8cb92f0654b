/*
 * Runs the socket's calls directly on one Winsock UDP handle, and turns a failed call into a
 * LastError that carries WSAGetLastError and the call's name. Winsock fills the posted receives
 * itself, so no engine is created and engine_ stays null. socket_ doubles as the open flag:
 * Close() and the destructor both test it against kInvalidSocket.
 */
#include "foundation/socket_address_native.h"
#include "foundation/exceptions.h"
#include "foundation/wasocket.h"

namespace tavro {

namespace {
SOCKET S(NativeSocket s) { return static_cast<SOCKET>(s); }
[[noreturn]] void Fail(const char* function) { throw LastError(static_cast<std::uint32_t>(WSAGetLastError()), function); }
}  // namespace

WASocket::WASocket() {
  SOCKET s = WSASocketA(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) Fail("WSASocket");
  socket_ = static_cast<NativeSocket>(s);
}

WASocket::~WASocket() {
  // The result is ignored here, because a destructor must not throw.
  if (socket_ != kInvalidSocket) closesocket(S(socket_));
}

void WASocket::Connect(const Ipv4SocketAddress& peer) {
  sockaddr_in native = ToNative(peer);
  if (connect(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) == SOCKET_ERROR) Fail("connect");
}

void WASocket::Bind(const Ipv4SocketAddress& local) {
  sockaddr_in native = ToNative(local);
  if (bind(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) == SOCKET_ERROR) Fail("bind");
}

Ipv4SocketAddress WASocket::LocalAddress() const {
  sockaddr_in native{};
  int length = sizeof native;
  if (getsockname(S(socket_), reinterpret_cast<sockaddr*>(&native), &length) == SOCKET_ERROR) Fail("getsockname");
  return FromNative(native);
}

void WASocket::Send(const void* data, std::size_t length) {
  if (send(S(socket_), static_cast<const char*>(data), static_cast<int>(length), 0) == SOCKET_ERROR) Fail("send");
}

void WASocket::Close() {
  if (socket_ == kInvalidSocket) return;
  SOCKET s = S(socket_);
  // Cleared before the call, so that when closesocket fails and Fail throws, the destructor does
  // not close the same handle again.
  socket_ = kInvalidSocket;
  if (closesocket(s) == SOCKET_ERROR) Fail("close");
}

}  // namespace tavro
