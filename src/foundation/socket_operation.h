#pragma once
// SocketOperation: the state of one overlapped datagram receive on a session's data socket, with
// the manual-reset event that signals its completion.
//
// Receives posted on one socket are satisfied in the order they were posted, and each signals its
// own event. Windows: WSARecvFrom with an OVERLAPPED whose event member is this event, completed
// by WSAGetOverlappedResult. POSIX: the socket's receive engine (inside WASocket) fills the posted
// buffers in order, batching its reads, and signals each event; it reads on a reader thread of its
// own, or on a client's thread while that client waits (WaitForCompletionOrWake).
//
// Life cycle: Idle (nothing outstanding; the event signalled, or reset just before a start) ->
// StartReceive -> Pending -> the datagram arrives or the receive fails -> Complete ->
// CollectResult -> Idle. A start that is satisfied at once stays Idle with its datagram in place.
//
// Thread safety: StartReceive and CollectResult need external synchronisation (the session lock).
// IsComplete, WaitForCompletion and GetHandle may be called from any thread at any time while the
// operation exists, also concurrently with a start or a collect on another thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/kernel_event.h"
#include "foundation/native_socket.h"

namespace tavro {

class WASocket;

// One receive buffer as the socket library describes it: length and start.
struct BufferDescriptor {
  std::uint32_t length = 0;
  std::uint8_t* pointer = nullptr;
};

class SocketOperation {
 public:
  // Raises LastError "CreateEvent" when the event cannot be created.
  SocketOperation();
  ~SocketOperation();
  SocketOperation(const SocketOperation&) = delete;
  SocketOperation& operator=(const SocketOperation&) = delete;

  // Issues one receive of one datagram into `buffer`; `sourceAddress` (16 bytes) and
  // `sourceAddressLength` receive the sender and must stay valid, like the buffer, until the
  // receive has completed (Windows; on POSIX, where the socket is connected and nobody reads the
  // sender, they are left untouched). Raises InternalError "Attempted to re-initiate a socket operation that
  // did not complete yet" when a receive is outstanding (nothing changes), LastError without a
  // function name when the event cannot be reset, and LastError "WSARecv" when the socket refuses
  // the receive. A failure that concerns one datagram rather than the socket (a datagram longer
  // than the buffer, an error reported for the connected peer) completes the receive with that
  // failure instead, for CollectResult to report.
  void StartReceive(WASocket& socketObject, NativeSocket socket, const BufferDescriptor& buffer,
                    void* sourceAddress, std::int32_t* sourceAddressLength);

  // True when nothing is outstanding or the outstanding receive has completed. Never blocks.
  bool IsComplete() const;

  // For a complete operation: makes BytesTransferred() valid and returns to Idle. Raises LastError
  // "WSAGetOverlappedResult" when the receive failed (for example when its socket was closed);
  // the operation is Idle afterwards all the same.
  void CollectResult();

  // Waits up to `milliseconds` (kInfinite: no limit) until IsComplete(); returns IsComplete().
  // Raises LastError without a function name when the wait fails.
  bool WaitForCompletion(std::uint32_t milliseconds);

  // The number of receives started so far. A caller that reads it together with a pending
  // IsComplete() (under the same external synchronisation as the starts) names that one receive.
  std::uint32_t StartCount() const { return starts_.load(std::memory_order_acquire); }
  // The receive named by `start` has completed: it still is complete, or it has since been
  // collected and another one started (whose reset event no longer tells of it).
  bool CompletedSince(std::uint32_t start) const { return IsComplete() || StartCount() != start; }

  enum class Wait { Completed, Woken, TimedOut };
  // Waits up to `milliseconds` (kInfinite: no limit) until the receive named by `start`, started
  // on `socketObject`, has completed (CompletedSince), or until `wake` (an automatic-reset event,
  // or null for none) is signalled. For a waiter that does not hold the external
  // synchronisation: the receive may be collected and started again by another thread while it
  // waits, which ends the wait rather than prolonging it to the next datagram. On POSIX the
  // waiter receives for the socket itself while nobody else does (see the receive engine), so
  // that the datagram wakes it directly. Raises LastError without a function name when the wait
  // fails.
  Wait WaitForCompletionOrWake(WASocket& socketObject, std::uint32_t start, KernelHandle wake,
                               std::uint32_t milliseconds);

  // The completion event, for a bounded wait.
  KernelHandle GetHandle() const { return event_.GetHandle(); }
  bool Idle() const { return idle_.load(std::memory_order_acquire); }
  std::uint32_t BytesTransferred() const { return bytesTransferred_; }

 private:
  friend class WASocket;

  // The platform's record of the outstanding receive: an OVERLAPPED on Windows, the receive
  // engine's entry on POSIX (see the platform files).
  struct PlatformRecord;
  PlatformRecord& Record();
  const PlatformRecord& Record() const;
  // The wait on the events alone: the receive's and `wake`.
  Wait WaitForSignal(std::uint32_t start, KernelHandle wake, std::uint32_t milliseconds);
  // POSIX: receives for the socket while the caller waits for the receive named by `start`, when
  // nobody else does (returns true after up to `milliseconds`, or once that receive completed);
  // false when the caller is to wait on the events. Windows: false.
  bool ReceiveWhileWaiting(WASocket& socketObject, std::uint32_t start, std::uint32_t milliseconds);
  // Called when the event is found signalled while the receive named by `start` is not
  // complete; returns at the latest when that receive has completed.
  void SettleSignal(std::uint32_t start);

  // A fixed alignment, the same in every translation unit (see CriticalSection).
  alignas(8) unsigned char record_[80];
  KernelEvent event_{true, true};
  std::atomic<bool> idle_{true};
  // Counted up by every start before the start makes the operation pending (see StartCount).
  std::atomic<std::uint32_t> starts_{0};
  std::uint32_t bytesTransferred_ = 0;
  // A failure that completed a start at once; reported by the next CollectResult.
  std::uint32_t startError_ = 0;
  WASocket* socketObject_ = nullptr;
  NativeSocket socket_ = kInvalidSocket;
};

}  // namespace tavro
