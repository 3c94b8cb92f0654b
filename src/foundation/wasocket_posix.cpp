#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

namespace {

// The reader's lease to waiting clients: a quarter of the time the socket's buffer takes to fill
// with the datagrams of a fully loaded device (about 21,500 a second, each taking up to 4 KB of
// the buffer's accounting), between 1 and 20 ms. The longer it is, the less often the idle
// reader looks whether the clients still wait; the 4 MB buffer asked for gives the 20 ms, the
// system's usual cap of 208 KB about 1 ms.
std::chrono::steady_clock::duration LeaseFor(int socket) {
  constexpr double kDatagramsPerSecond = 25000;
  constexpr double kBufferBytesPerDatagram = 4096;
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, &length) < 0) bytes = 0;
  const double fills = static_cast<double>(bytes) / kBufferBytesPerDatagram / kDatagramsPerSecond;
  const double seconds = std::clamp(fills / 4, 0.001, 0.020);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

WASocket::ReceiveEngine::ReceiveEngine(int socket) : socket_(socket), lease_(LeaseFor(socket)) {}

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
  if (readerWaitsForPosts_) readerWake_.notify_one();
}

bool WASocket::ReceiveEngine::ReceiveWhileWaiting(std::uint32_t milliseconds) noexcept {
  Batch batch;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Waiting counts as a client's activity even when the turn is taken: the reader then leaves
    // it to the clients after its current read.
    clientLease_ = Clock::now() + lease_;
    if (shut_ || turnTaken_ || head_ == nullptr) return false;
    batch = TakeTurn();
  }
  pollfd ready{socket_, POLLIN, 0};
  const int timeout = milliseconds == kInfinite ? -1 : static_cast<int>(std::min<std::uint32_t>(milliseconds, INT_MAX));
  // An interrupted poll reads as a time-out: the caller looks again with what is left of its time.
  if (poll(&ready, 1, timeout) <= 0) batch.count = 0;
  Receive(batch, MSG_DONTWAIT, true);
  return true;
}

void WASocket::ReceiveEngine::Shut() noexcept {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (shut_) return;
    shut_ = true;
    readerWake_.notify_one();
  }
  // Wakes whoever sleeps in the socket: a shut-down socket reads as end of file.
  shutdown(socket_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  std::unique_lock<std::mutex> hold(mutex_);
  turnEnded_.wait(hold, [this] { return !turnTaken_; });
  while (head_ != nullptr) {
    PostedReceive* receive = head_;
    head_ = receive->next;
    Complete(*receive, 0, ECANCELED);
  }
  tail_ = nullptr;
}

void WASocket::ReceiveEngine::Complete(PostedReceive& receive, std::uint32_t bytes, std::uint32_t error) {
  // Marked done last: whoever sees the mark may route the request, start its receive again (and
  // reset its event) or even destroy it, so the engine must be finished with it by then.
  receive.bytes = bytes;
  receive.error = error;
  receive.event->Set();
  receive.done.store(true, std::memory_order_release);
}

WASocket::ReceiveEngine::Batch WASocket::ReceiveEngine::TakeTurn() {
  // Only the holder of the turn removes posted receives, and posters only append: the front ones
  // stay where they are while the lock is released for the read.
  turnTaken_ = true;
  Batch batch;
  for (PostedReceive* r = head_; r != nullptr && batch.count < kBatch; r = r->next) batch.receives[batch.count++] = r;
  return batch;
}

void WASocket::ReceiveEngine::Read() noexcept {
  for (;;) {
    Batch batch;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      for (;;) {
        if (shut_) return;
        if (head_ == nullptr) {
          readerWaitsForPosts_ = true;
          readerWake_.wait(hold);
          readerWaitsForPosts_ = false;
        } else if (turnTaken_) {
          // A client receives; it may wait a long time, and when it ends the lease runs from then.
          readerWake_.wait_for(hold, lease_);
        } else if (Clock::now() < clientLease_) {
          readerWake_.wait_until(hold, clientLease_);
        } else {
          break;
        }
      }
      batch = TakeTurn();
    }
    Receive(batch, MSG_WAITFORONE, false);
  }
}

void WASocket::ReceiveEngine::Receive(Batch& batch, int flags, bool client) noexcept {
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  // The socket is connected, so every datagram comes from the device: its source address is not
  // asked for (the kernel would copy it out for each one).
  for (int i = 0; i < batch.count; ++i) {
    vectors[i] = iovec{batch.receives[i]->buffer, batch.receives[i]->capacity};
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int got = 0;
  int error = 0;
  if (batch.count > 0) {
    got = recvmmsg(socket_, messages, static_cast<unsigned>(batch.count), flags, nullptr);
    if (got < 0) error = errno;
  }
  // The receives filled are taken off the posted list under the lock and completed after it, so
  // that posting (the network thread, holding its session lock) never waits for the completions'
  // wake-ups. They are the front of the list, and the next holder of the turn takes the ones
  // after them, so completions may overlap but every datagram is in the receive it arrived for.
  int filled = 0;
  std::uint32_t bytes[kBatch];
  std::uint32_t errors[kBatch];
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (shut_) {
      // After the shutdown reads return end of file; they and the rest are completed by Shut().
      while (filled < got && messages[filled].msg_len > 0) {
        bytes[filled] = messages[filled].msg_len;
        errors[filled] = 0;
        head_ = batch.receives[filled++]->next;
      }
    } else if (got < 0 && error != EINTR && error != EAGAIN) {
      // An error reported for the connected peer: it completes the oldest receive, as it would
      // an overlapped one.
      bytes[0] = 0;
      errors[0] = static_cast<std::uint32_t>(error);
      head_ = batch.receives[filled++]->next;
    } else {
      for (; filled < got; ++filled) {
        bytes[filled] = messages[filled].msg_len;
        // Longer than the buffer: the rest was discarded, and the receive fails as on Windows.
        errors[filled] = (messages[filled].msg_hdr.msg_flags & MSG_TRUNC) ? EMSGSIZE : 0;
        head_ = batch.receives[filled]->next;
      }
    }
    if (head_ == nullptr) tail_ = nullptr;
    turnTaken_ = false;
    if (client) clientLease_ = Clock::now() + lease_;
    if (shut_) turnEnded_.notify_all();
  }
  for (int i = 0; i < filled; ++i) Complete(*batch.receives[i], bytes[i], errors[i]);
}

}  // namespace tavro
