#include "foundation/socket_operation.h"

#include <array>

#include "foundation/deadline.h"
#include "foundation/tick_count.h"

namespace tavro {

bool SocketOperation::WaitForCompletion(std::uint32_t milliseconds) {
  // The wait's own result is dropped: a changed start count ends it too, while a newer receive may
  // still be pending, so IsComplete() decides.
  WaitForSignal(StartCount(), nullptr, milliseconds);
  return IsComplete();
}

SocketOperation::Wait SocketOperation::WaitForCompletionOrWake(WASocket& socketObject, std::uint32_t start,
                                                               KernelHandle wake, std::uint32_t milliseconds) {
  const Deadline deadline(milliseconds);
  for (;;) {
    if (CompletedSince(start)) return Wait::Completed;
    const std::uint32_t remaining = deadline.Remaining();
    if (!ReceiveWhileWaiting(socketObject, start, RealMilliseconds(remaining))) return WaitForSignal(start, wake, remaining);
    if (deadline.Remaining() == 0) return CompletedSince(start) ? Wait::Completed : Wait::TimedOut;
  }
}

SocketOperation::Wait SocketOperation::WaitForSignal(std::uint32_t start, KernelHandle wake,
                                                     std::uint32_t milliseconds) {
  const Deadline deadline(milliseconds);
  const std::array<KernelHandle, 2> events{event_.GetHandle(), wake};
  std::uint32_t remaining = milliseconds;
  for (;;) {
    if (CompletedSince(start)) return Wait::Completed;
    // The receive's event comes first: when both are signalled, the completion is reported.
    const std::uint32_t wait = RealMilliseconds(remaining);
    const std::uint32_t result = wake == nullptr ? (WaitForObject(events[0], wait, nullptr) ? 0 : kWaitTimedOut)
                                                 : WaitForAnyObject(events, wait);
    if (CompletedSince(start)) return Wait::Completed;
    if (result == 1) return Wait::Woken;
    if (result != 0) return Wait::TimedOut;
    // The event is signalled but the receive is not complete yet (see the platform files).
    SettleSignal(start);
    remaining = deadline.Remaining();
    if (remaining == 0) return CompletedSince(start) ? Wait::Completed : Wait::TimedOut;
  }
}

}  // namespace tavro
