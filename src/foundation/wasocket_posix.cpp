#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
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

void WASocket::ReceiveEngine::PostedList::PushBack(const Slot& slot) {
  if (count_ == ring_.size()) {
    std::vector<Slot> grown(ring_.empty() ? 64 : ring_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) grown[i] = (*this)[i];
    ring_.swap(grown);
    first_ = 0;
  }
  slot.receive->ticket = popped_ + count_;
  ring_[(first_ + count_) & (ring_.size() - 1)] = slot;
  ++count_;
}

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

void WASocket::ReceiveEngine::Post(PostedReceive& receive, std::uint8_t* buffer, std::uint32_t capacity) {
  // Reset before the lock: the event's line was last written by the thread that completed the
  // receive before, and waiting for it under the lock would keep the reader waiting too.
  KernelEvent::Reset(receive.event);
  std::lock_guard<std::mutex> hold(mutex_);
  if (shut_) throw LastError(EBADF, "WSARecv");
  if (!reader_.joinable()) {
    try {
      reader_ = std::thread([this] { Read(); });
    } catch (const std::system_error& failure) {
      throw LastError(static_cast<std::uint32_t>(failure.code().value()), "WSARecv");
    }
  }
  try {
    posted_.PushBack({&receive, iovec{buffer, capacity}});
  } catch (const std::bad_alloc&) {
    throw LastError(ENOMEM, "WSARecv");
  }
  if (readerWaitsForPosts_) readerWake_.notify_one();
}

WASocket::ReceiveEngine::Offer WASocket::ReceiveEngine::ReceiveWhileWaiting(const PostedReceive& receive,
                                                                           const std::atomic<std::uint32_t>& starts,
                                                                           std::uint32_t start,
                                                                           std::uint32_t milliseconds,
                                                                           bool lastLook) noexcept {
  // The reader receives everything at rates where the next datagram is microseconds away: a
  // client that looks again for a moment finds its receive completed without a sleep, and the
  // reader is spared the wake-up. Asked without the lock: a client that looks again asks many
  // times while the reader reads a batch, and would otherwise take the lock from under it.
  if (readerMode_.load(std::memory_order_relaxed)) return lastLook ? Offer::Busy : Offer::LookAgain;
  Batch batch;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    clientLease_ = Clock::now() + lease_;
    // A start posts under this lock after counting itself, so under it the count tells whether
    // the receive's ticket is still the one of the start waited for. A receive taken off the
    // list no longer needs anyone in the socket, and sleeping there would miss its completion.
    const bool waitedForIsPosted =
        starts.load(std::memory_order_relaxed) == start && !posted_.Taken(receive.ticket);
    if (shut_ || !waitedForIsPosted) return Offer::Busy;
    if (turnTaken_) {
      if (readerDraining_ && !lastLook) return Offer::LookAgain;
      // The holder of the turn fills this client's receive: the reader, if it holds the turn,
      // does not leave the socket until a datagram has come.
      clientOnEvents_ = true;
      return Offer::Busy;
    }
    batch = TakeTurn();
  }
  // The client sleeps in the receive itself, so that the datagram that wakes it is already its
  // own when it runs again; the socket's receive time-out bounds the sleep. An interrupted or
  // timed-out receive fills nothing: the caller looks again with what is left of its time.
  if (milliseconds != 0) SetReceiveTimeout(milliseconds);
  Receive(batch, milliseconds == 0 ? MSG_DONTWAIT : MSG_WAITFORONE, true);
  return Offer::Received;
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
  for (std::size_t i = 0; i < posted_.Size(); ++i) Complete(*posted_[i].receive, 0, ECANCELED);
  posted_.PopFront(posted_.Size());
}

void WASocket::ReceiveEngine::Complete(PostedReceive& receive, std::uint32_t bytes, std::uint32_t error) {
  PostedReceive* one = &receive;
  CompleteAll(&one, &bytes, &error, 1);
}

void WASocket::ReceiveEngine::CompleteAll(PostedReceive* const* receives, const std::uint32_t* bytes,
                                          const std::uint32_t* errors, int count) {
  // Every receive of the read is signalled before the first is marked done, so that the events'
  // flags are raised together (KernelEvent::SetAll) rather than one cache miss after another.
  // Marked done last: whoever sees the mark may route the request, start its receive again (and
  // reset its event) or even destroy it, so the engine must be finished with it by then.
  KernelHandle events[kBatch];
  for (int i = 0; i < count; ++i) {
    receives[i]->bytes = bytes[i];
    receives[i]->error = errors[i];
    events[i] = receives[i]->event;
  }
  KernelEvent::SetAll(std::span<const KernelHandle>(events, static_cast<std::size_t>(count)));
  for (int i = 0; i < count; ++i) receives[i]->done.store(true, std::memory_order_release);
}

void WASocket::ReceiveEngine::SetReceiveTimeout(std::uint32_t milliseconds) noexcept {
  if (milliseconds == receiveTimeout_) return;
  // No time-out reads as zero.
  timeval limit{};
  if (milliseconds != kInfinite) {
    limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
    limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  }
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0) receiveTimeout_ = milliseconds;
}

WASocket::ReceiveEngine::Batch WASocket::ReceiveEngine::TakeTurn() {
  // Only the holder of the turn removes posted receives, and posters only append: the front ones
  // stay where they are while the lock is released for the read.
  turnTaken_ = true;
  Batch batch;
  batch.count = static_cast<int>(std::min<std::size_t>(posted_.Size(), kBatch));
  for (int i = 0; i < batch.count; ++i) {
    const PostedList::Slot& slot = posted_[static_cast<std::size_t>(i)];
    batch.receives[i] = slot.receive;
    batch.buffers[i] = slot.buffer;
  }
  return batch;
}

void WASocket::ReceiveEngine::Read() noexcept {
  // While clients wait, the reader only takes what is already waiting in the socket: it never
  // leaves datagrams there, but it never sleeps there either, so that the clients' sleeps in the
  // socket are the ones its datagrams end.
  bool empty = false;  // the last such read found nothing
  for (;;) {
    Batch batch;
    int flags = MSG_WAITFORONE;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      readerWaits_ = true;
      for (;;) {
        if (shut_) return;
        if (posted_.Empty()) {
          readerWaitsForPosts_ = true;
          readerWake_.wait(hold);
          readerWaitsForPosts_ = false;
        } else if (turnTaken_) {
          // A client receives; it may wait a long time, and when it ends the lease runs from then.
          readerWake_.wait_for(hold, lease_);
        } else if (readerMode_ || clientOnEvents_ || Clock::now() >= clientLease_) {
          flags = MSG_WAITFORONE;  // sleeps in the socket until a datagram comes
          break;
        } else if (!empty) {
          flags = MSG_DONTWAIT;
          break;
        } else {
          readerWake_.wait_until(hold, clientLease_);
          empty = false;
        }
      }
      readerWaits_ = false;
      readerDraining_ = flags == MSG_DONTWAIT;
      batch = TakeTurn();
    }
    // A sleep in the socket lasts until a datagram comes, whatever time-out a client's wait left.
    if (flags == MSG_WAITFORONE) SetReceiveTimeout(kInfinite);
    empty = Receive(batch, flags, false) == 0 && flags == MSG_DONTWAIT;
  }
}

int WASocket::ReceiveEngine::Receive(Batch& batch, int flags, bool client) noexcept {
  mmsghdr messages[kBatch];
  // The socket is connected, so every datagram comes from the device: its source address is not
  // asked for (the kernel would copy it out for each one).
  for (int i = 0; i < batch.count; ++i) {
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_iov = &batch.buffers[i];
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
        ++filled;
      }
    } else if (got < 0 && error != EINTR && error != EAGAIN) {
      // An error reported for the connected peer: it completes the oldest receive, as it would
      // an overlapped one.
      bytes[0] = 0;
      errors[0] = static_cast<std::uint32_t>(error);
      filled = 1;
    } else {
      for (; filled < got; ++filled) {
        bytes[filled] = messages[filled].msg_len;
        // Longer than the buffer: the rest was discarded, and the receive fails as on Windows.
        errors[filled] = (messages[filled].msg_hdr.msg_flags & MSG_TRUNC) ? EMSGSIZE : 0;
      }
    }
    posted_.PopFront(static_cast<std::size_t>(filled));
    turnTaken_ = false;
    readerDraining_ = false;
    // The oldest receive is among those filled, and a client waits on its events only for the
    // oldest: whoever waited so is served.
    if (filled > 0) clientOnEvents_ = false;
    if (!client && readerMode_) {
      windowDatagrams_ += static_cast<std::uint64_t>(filled);
      const Clock::time_point now = Clock::now();
      if (now - windowStart_ >= kRateWindow) {
        const double seconds = std::chrono::duration<double>(now - windowStart_).count();
        readerMode_ = static_cast<double>(windowDatagrams_) / seconds >= kReaderModeRate;
        windowStart_ = now;
        windowDatagrams_ = 0;
      }
    }
    if (client && got == kBatch) {
      readerMode_ = true;
      windowStart_ = Clock::now();
      windowDatagrams_ = 0;
    }
    if (client) {
      clientLease_ = Clock::now() + lease_;
      // A full batch leaves more datagrams waiting: the reader takes them while this client
      // routes, on two threads side by side. A client that waits on its events needs a receiver.
      if ((got == kBatch || clientOnEvents_) && readerWaits_) readerWake_.notify_one();
    }
    if (shut_) turnEnded_.notify_all();
  }
  CompleteAll(batch.receives, bytes, errors, filled);
  return filled;
}

}  // namespace tavro
