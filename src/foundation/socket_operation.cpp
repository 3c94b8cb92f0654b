#include "foundation/socket_operation.h"

#include "foundation/tick_count.h"

namespace tavro {

bool SocketOperation::WaitForCompletion(std::uint32_t milliseconds) {
  const std::uint32_t start = TickCount();
  std::uint32_t remaining = milliseconds;
  for (;;) {
    if (IsComplete()) return true;
    if (!WaitForObject(event_.GetHandle(), remaining, nullptr)) return IsComplete();
    if (IsComplete()) return true;
    // The event is signalled but the receive is not complete yet (see the platform files).
    SettleSignal();
    if (milliseconds != kInfinite) {
      std::uint32_t elapsed = TickCount() - start;
      if (elapsed >= milliseconds) return IsComplete();
      remaining = milliseconds - elapsed;
    }
  }
}

}  // namespace tavro
