#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "foundation/exceptions.h"
#include "foundation/socket_address_native.h"
#include "foundation/wasocket.h"
#include "foundation/wasocket_receive_engine_posix.h"

namespace tavro {

namespace {
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
int S(NativeSocket s) { return static_cast<int>(s); }
[[noreturn]] void Fail(const char* function) { throw LastError(static_cast<std::uint32_t>(errno), function); }
}  // namespace

WASocket::WASocket() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) Fail("WSASocket");
  socket_ = static_cast<NativeSocket>(s);
  // On Windows the posted receives themselves hold what arrives; here the socket's own buffer
  // must cover the moments the reader is not running, so ask for a large one (the system caps it
  // at its maximum; a refusal leaves the default).
  int bufferBytes = kReceiveBufferBytes;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  try {
    engine_ = new ReceiveEngine(s);
  } catch (...) {
    close(s);
    throw;
  }
}

WASocket::~WASocket() {
  // The reader is joined before its socket closes, so that it never reads a reused descriptor.
  delete engine_;
  if (socket_ != kInvalidSocket) close(S(socket_));
}

void WASocket::Connect(const Ipv4SocketAddress& peer) {
  sockaddr_in native = ToNative(peer);
  if (connect(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) < 0) Fail("connect");
}

void WASocket::Bind(const Ipv4SocketAddress& local) {
  sockaddr_in native = ToNative(local);
  if (bind(S(socket_), reinterpret_cast<sockaddr*>(&native), sizeof native) < 0) Fail("bind");
}

Ipv4SocketAddress WASocket::LocalAddress() const {
  sockaddr_in native{};
  socklen_t length = sizeof native;
  if (getsockname(S(socket_), reinterpret_cast<sockaddr*>(&native), &length) < 0) Fail("getsockname");
  return FromNative(native);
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
  engine_->Shut();
  socket_ = kInvalidSocket;
  if (close(s) < 0) Fail("close");
}

// The receive engine.

void WASocket::ReceiveEngine::Post(PostedReceive& receive) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (shut_) throw LastError(EBADF, "WSARecv");
  if (!reader_.joinable()) {
    try {
      reader_ = std::thread([this] { Read(); });
    } catch (const std::system_error& failure) {
      throw LastError(static_cast<std::uint32_t>(failure.code().value()), "WSARecv");
    }
  }
  receive.event->Reset();
  receive.done.store(false, std::memory_order_relaxed);
  receive.next = nullptr;
  if (tail_ == nullptr) {
    head_ = &receive;
  } else {
    tail_->next = &receive;
  }
  tail_ = &receive;
  if (readerIdle_) posted_.notify_one();
}

void WASocket::ReceiveEngine::Shut() noexcept {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (shut_) return;
    shut_ = true;
    posted_.notify_one();
  }
  // Wakes a reader blocked in recvmmsg: a shut-down socket reads as end of file.
  shutdown(socket_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> hold(mutex_);
  while (head_ != nullptr) {
    PostedReceive* receive = head_;
    head_ = receive->next;
    Complete(*receive, 0, ECANCELED);
  }
  tail_ = nullptr;
}

void WASocket::ReceiveEngine::Complete(PostedReceive& receive, std::uint32_t bytes, std::uint32_t error) {
  // Marked done last: whoever sees the mark may route the request, start its receive again (and
  // reset its event) or even destroy it, so the reader must be finished with it by then.
  receive.bytes = bytes;
  receive.error = error;
  receive.event->Set();
  receive.done.store(true, std::memory_order_release);
}

void WASocket::ReceiveEngine::Read() noexcept {
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  PostedReceive* batch[kBatch];
  for (;;) {
    int count = 0;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      readerIdle_ = true;
      posted_.wait(hold, [this] { return shut_ || head_ != nullptr; });
      readerIdle_ = false;
      if (shut_) return;
      // Only the reader removes posted receives, and posters only append: the front ones stay
      // where they are while the lock is released for the read.
      for (PostedReceive* r = head_; r != nullptr && count < kBatch; r = r->next) batch[count++] = r;
    }
    // The socket is connected, so every datagram comes from the device: its source address is
    // not asked for (the kernel would copy it out for each one).
    for (int i = 0; i < count; ++i) {
      vectors[i] = iovec{batch[i]->buffer, batch[i]->capacity};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int got = recvmmsg(socket_, messages, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    const int error = got < 0 ? errno : 0;
    // The receives filled are taken off the posted list under the lock and completed after it,
    // so that posting (the network thread, holding its session lock) never waits for the
    // completions' wake-ups.
    int filled = 0;
    std::uint32_t bytes[kBatch];
    std::uint32_t errors[kBatch];
    bool shut;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      shut = shut_;
      if (shut) {
        // After the shutdown reads return end of file; they and the rest are completed by Shut().
        while (filled < got && messages[filled].msg_len > 0) {
          bytes[filled] = messages[filled].msg_len;
          errors[filled] = 0;
          head_ = batch[filled++]->next;
        }
      } else if (got < 0 && (error == EINTR || error == EAGAIN)) {
        continue;
      } else if (got < 0) {
        // An error reported for the connected peer: it completes the oldest receive, as it would
        // an overlapped one.
        bytes[0] = 0;
        errors[0] = static_cast<std::uint32_t>(error);
        head_ = batch[filled++]->next;
      } else {
        for (; filled < got; ++filled) {
          bytes[filled] = messages[filled].msg_len;
          // Longer than the buffer: the rest was discarded, and the receive fails as on Windows.
          errors[filled] = (messages[filled].msg_hdr.msg_flags & MSG_TRUNC) ? EMSGSIZE : 0;
          head_ = batch[filled]->next;
        }
      }
      if (head_ == nullptr) tail_ = nullptr;
    }
    for (int i = 0; i < filled; ++i) Complete(*batch[i], bytes[i], errors[i]);
    if (shut) return;
  }
}

}  // namespace tavro
