#pragma once
// A point in time a fixed number of milliseconds from when it was made, on the millisecond tick
// count (tick_count.h). It answers how much of its time is left, so that a sequence of waits
// (a connect, then reads until a reply is complete) shares one bound instead of each wait
// starting its own. Differences are taken in unsigned 32-bit arithmetic, so the tick count's
// wrap does not disturb it; a deadline must not be longer than about 24 days.
#include <cstdint>

#include "foundation/tick_count.h"

namespace tavro {

class Deadline {
 public:
  static Deadline After(std::uint32_t milliseconds) { return Deadline(TickCount(), milliseconds); }

  // Milliseconds left before the deadline; 0 once it has passed.
  std::uint32_t RemainingMilliseconds() const {
    const std::uint32_t elapsed = TickCount() - start_;
    return elapsed >= length_ ? 0 : length_ - elapsed;
  }
  bool Passed() const { return RemainingMilliseconds() == 0; }
  // The whole bound it was made with.
  std::uint32_t LengthMilliseconds() const { return length_; }

 private:
  Deadline(std::uint32_t start, std::uint32_t length) : start_(start), length_(length) {}

  std::uint32_t start_;
  std::uint32_t length_;
};

}  // namespace tavro
