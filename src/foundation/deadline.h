#pragma once
// A time limit on the millisecond tick count, for waits made of several waits: what is left of
// it. kInfinite is no limit and never runs out.
#include <cstdint>

#include "foundation/kernel_event.h"
#include "foundation/tick_count.h"

namespace tavro {

class Deadline {
 public:
  // `milliseconds` from now; kInfinite: no limit.
  explicit Deadline(std::uint32_t milliseconds) : start_(TickCount()), milliseconds_(milliseconds) {}

  // The milliseconds left: kInfinite without a limit, 0 once the time has passed.
  std::uint32_t Remaining() const {
    if (milliseconds_ == kInfinite) return kInfinite;
    const std::uint32_t elapsed = TickCount() - start_;
    return elapsed >= milliseconds_ ? 0 : milliseconds_ - elapsed;
  }

 private:
  std::uint32_t start_;
  std::uint32_t milliseconds_;
};

}  // namespace tavro
