#include "foundation/socket_operation.h"

#include "foundation/deadline.h"

namespace tavro {

bool SocketOperation::WaitForCompletion(std::uint32_t milliseconds) {
  const Deadline deadline(milliseconds);
  std::uint32_t remaining = milliseconds;
  for (;;) {
    if (IsComplete()) return true;
    if (!WaitForObject(event_.GetHandle(), remaining, nullptr)) return IsComplete();
    if (IsComplete()) return true;
    // The event is signalled but the receive is not complete yet (see the platform files).
    SettleSignal();
    remaining = deadline.Remaining();
    if (remaining == 0) return IsComplete();
  }
}

}  // namespace tavro
