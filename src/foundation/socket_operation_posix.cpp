// POSIX receives: the operation's record is posted to its socket's receive engine, whose reader
// fills posted records in order and signals each one's event (wasocket_receive_engine_posix.h).
#include <cerrno>
#include <chrono>
#include <new>

#include "foundation/exceptions.h"
#include "foundation/socket_operation.h"
#include "foundation/tick_count.h"
#include "foundation/wasocket.h"
#include "foundation/wasocket_receive_engine_posix.h"

namespace tavro {

struct SocketOperation::PlatformRecord {
  PostedReceive posted;
};

static_assert(sizeof(PostedReceive) <= 80 && alignof(PostedReceive) <= 8);

SocketOperation::PlatformRecord& SocketOperation::Record() {
  return *std::launder(reinterpret_cast<PlatformRecord*>(record_));
}

const SocketOperation::PlatformRecord& SocketOperation::Record() const {
  return *std::launder(reinterpret_cast<const PlatformRecord*>(record_));
}

SocketOperation::SocketOperation() {
  PlatformRecord* record = new (record_) PlatformRecord{};
  record->posted.event = event_.GetHandle();
}

SocketOperation::~SocketOperation() { Record().~PlatformRecord(); }

// The data socket is connected: every datagram is the device's, so the reader does not ask for
// the source (the address and its length are left as they are).
void SocketOperation::StartReceive(WASocket& socketObject, NativeSocket socket, const BufferDescriptor& buffer,
                                   void*, std::int32_t*) {
  if (!Idle()) throw InternalError("Attempted to re-initiate a socket operation that did not complete yet");
  if (socket == kInvalidSocket || socket != socketObject.Handle()) throw LastError(EBADF, "WSARecv");
  PostedReceive& posted = Record().posted;
  posted.done.store(false, std::memory_order_relaxed);
  starts_.fetch_add(1, std::memory_order_relaxed);
  idle_.store(false, std::memory_order_release);
  try {
    socketObject.engine_->Post(posted, buffer.pointer, buffer.length);
  } catch (...) {
    idle_.store(true, std::memory_order_release);
    throw;
  }
  socketObject_ = &socketObject;
  socket_ = socket;
}

bool SocketOperation::IsComplete() const {
  return Idle() || Record().posted.done.load(std::memory_order_acquire);
}

// The engine signals the event and then marks the receive done, and a receive is started again
// (its event reset) only after that mark, so a signal without the mark is either a completion
// still under way on the reader thread, which ends in a moment, or the signal of the receive
// waited for, seen just before another thread collected it and started the next one, which the
// start count tells.
void SocketOperation::SettleSignal(std::uint32_t start) {
  while (!CompletedSince(start)) YieldThread();
}

namespace {

void RelaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How long a waiter looks again and again while the reader is about to complete its receive
// (it takes what already waits in the socket, or receives everything at a high rate): that ends
// within microseconds, far sooner than a sleep and a wake-up would. At the highest rates a read
// of a whole batch takes the reader some 35 us, and a waiter that slept through it would cost the
// reader a wake-up (several microseconds of its batch's time), so the look outlasts one read.
constexpr auto kLookAgainFor = std::chrono::microseconds(50);

}  // namespace

bool SocketOperation::ReceiveWhileWaiting(WASocket& socketObject, std::uint32_t start, std::uint32_t milliseconds) {
  using Offer = WASocket::ReceiveEngine::Offer;
  const auto lookUntil = std::chrono::steady_clock::now() + kLookAgainFor;
  for (;;) {
    const bool lastLook = std::chrono::steady_clock::now() >= lookUntil;
    switch (socketObject.engine_->ReceiveWhileWaiting(Record().posted, starts_, start, milliseconds, lastLook)) {
      case Offer::Received:
        return true;
      case Offer::Busy:
        return false;
      case Offer::LookAgain:
        for (int i = 0; i < 256; ++i) {
          if (CompletedSince(start)) return true;
          RelaxCpu();
        }
        break;
    }
  }
}

void SocketOperation::CollectResult() {
  if (Idle()) return;
  const PostedReceive& posted = Record().posted;
  std::uint32_t error = posted.error;
  bytesTransferred_ = error == 0 ? posted.bytes : 0;
  socketObject_ = nullptr;
  socket_ = kInvalidSocket;
  idle_.store(true, std::memory_order_release);
  if (error != 0) throw FailedReceive(error);
}

}  // namespace tavro
