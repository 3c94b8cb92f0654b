#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/exceptions.h"
#include "foundation/socket_address_posix.h"
#include "foundation/wasocket.h"

namespace tavro {

namespace {
int S(NativeSocket s) { return static_cast<int>(s); }
[[noreturn]] void Fail(const char* function) { throw LastError(static_cast<std::uint32_t>(errno), function); }
}  // namespace

WASocket::WASocket() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) Fail("WSASocket");
  socket_ = static_cast<NativeSocket>(s);
}

WASocket::~WASocket() {
  if (socket_ != kInvalidSocket) close(S(socket_));
}

void WASocket::Connect(const Ipv4SocketAddress& peer) {
  sockaddr_in native = posix::ToNative(peer);
  if (connect(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) < 0) Fail("connect");
}

void WASocket::Send(const void* data, std::size_t length) {
  ssize_t sent;
  do {
    sent = send(S(socket_), data, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) Fail("send");
}

void WASocket::Close() {
  if (socket_ == kInvalidSocket) return;
  int s = S(socket_);
  socket_ = kInvalidSocket;
  if (close(s) < 0) Fail("close");
}

}  // namespace tavro
