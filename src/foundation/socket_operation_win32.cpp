// Windows receives: WSARecvFrom with an OVERLAPPED whose event member is the operation's event.
// Completion is tested by reading the OVERLAPPED (HasOverlappedIoCompleted, a memory read) instead
// of a zero wait on the event: under Wine every wait is a round trip to the server, and the status
// word is written before the event is signalled, so the read is never later than the wait.
#include <winsock2.h>

#include <new>

#include "foundation/exceptions.h"
#include "foundation/socket_operation.h"

namespace tavro {

struct SocketOperation::PlatformRecord {
  WSAOVERLAPPED overlapped;
};

static_assert(sizeof(WSAOVERLAPPED) <= 80 && alignof(WSAOVERLAPPED) <= 8);

namespace {

// Failures of one datagram, not of the socket: the receive completes with them.
bool ConcernsOneDatagram(int error) {
  return error == WSAEMSGSIZE || error == WSAECONNRESET || error == WSAENETRESET;
}

}  // namespace

SocketOperation::PlatformRecord& SocketOperation::Record() {
  return *std::launder(reinterpret_cast<PlatformRecord*>(record_));
}

const SocketOperation::PlatformRecord& SocketOperation::Record() const {
  return *std::launder(reinterpret_cast<const PlatformRecord*>(record_));
}

SocketOperation::SocketOperation() {
  PlatformRecord* record = new (record_) PlatformRecord{};
  record->overlapped.hEvent = event_.GetHandle();
}

SocketOperation::~SocketOperation() { Record().~PlatformRecord(); }

void SocketOperation::StartReceive(WASocket& socketObject, NativeSocket socket, const BufferDescriptor& buffer,
                                   void* sourceAddress, std::int32_t* sourceAddressLength) {
  if (!Idle()) throw InternalError("Attempted to re-initiate a socket operation that did not complete yet");
  // Counted before the reset: a waiter that saw the last completion's signal and then finds the
  // operation pending again knows by the count that its receive is done.
  starts_.fetch_add(1, std::memory_order_release);
  if (!ResetEvent(event_.GetHandle())) throw LastError(GetLastError());
  // The socket library captures the buffer array during the call, so it may live on the stack.
  WSABUF native{buffer.length, reinterpret_cast<char*>(buffer.pointer)};
  DWORD flags = 0;
  DWORD received = 0;
  int rc = WSARecvFrom(static_cast<SOCKET>(socket), &native, 1, &received, &flags,
                       static_cast<sockaddr*>(sourceAddress), reinterpret_cast<INT*>(sourceAddressLength),
                       &Record().overlapped, nullptr);
  if (rc == 0) {
    bytesTransferred_ = received;
    return;
  }
  int error = WSAGetLastError();
  if (error == WSA_IO_PENDING) {
    socketObject_ = &socketObject;
    socket_ = socket;
    idle_.store(false, std::memory_order_release);
    return;
  }
  if (ConcernsOneDatagram(error)) {
    startError_ = static_cast<std::uint32_t>(error);
    bytesTransferred_ = 0;
    SetEvent(event_.GetHandle());
    return;
  }
  throw LastError(static_cast<std::uint32_t>(error), "WSARecv");
}

bool SocketOperation::IsComplete() const {
  if (Idle()) return true;
  // HasOverlappedIoCompleted, read through volatile: the platform writes the status word from
  // another thread.
  const volatile ULONG_PTR* status = &Record().overlapped.Internal;
  return *status != STATUS_PENDING;
}

// The completion of an earlier receive into this buffer signalled the event after the start of
// this one had reset it (the platform writes the status word before it signals). Clear that stale
// signal; a completion that signals before the reset has published its result before it, so the
// look that follows sees it.
void SocketOperation::SettleSignal(std::uint32_t) { event_.Reset(); }

// The socket library fills posted receives without any thread of ours: a waiter waits on the event.
bool SocketOperation::ReceiveWhileWaiting(WASocket&, std::uint32_t, std::uint32_t) { return false; }

void SocketOperation::CollectResult() {
  if (Idle()) {
    if (startError_ != 0) {
      std::uint32_t error = startError_;
      startError_ = 0;
      throw FailedReceive(error);
    }
    return;
  }
  DWORD received = 0;
  DWORD flags = 0;
  BOOL ok = WSAGetOverlappedResult(static_cast<SOCKET>(socket_), &Record().overlapped, &received, TRUE, &flags);
  std::uint32_t error = ok ? 0 : static_cast<std::uint32_t>(WSAGetLastError());
  bytesTransferred_ = ok ? received : 0;
  socketObject_ = nullptr;
  socket_ = kInvalidSocket;
  idle_.store(true, std::memory_order_release);
  if (!ok) throw FailedReceive(error);
}

}  // namespace tavro
