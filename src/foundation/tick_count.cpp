#include "foundation/tick_count.h"

#include <atomic>

#include "foundation/clock_speed.h"
#include "foundation/kernel_event.h"
#include "foundation/platform_ticks.h"

namespace tavro {

namespace {

// The clock is speed x the system's tick count - offset, in wrapping 32-bit arithmetic: the speed
// in the upper half, the offset in the lower, so that a reader never sees the one without the
// other.
std::atomic<std::uint64_t> clockRate{std::uint64_t{1} << 32};

std::uint32_t SpeedOf(std::uint64_t rate) { return static_cast<std::uint32_t>(rate >> 32); }
std::uint32_t OffsetOf(std::uint64_t rate) { return static_cast<std::uint32_t>(rate); }
std::uint32_t ClockAt(std::uint64_t rate, std::uint32_t ticks) { return ticks * SpeedOf(rate) - OffsetOf(rate); }

}  // namespace

std::uint32_t TickCount() { return ClockAt(clockRate.load(std::memory_order_relaxed), PlatformTickCount()); }

void SleepMilliseconds(std::uint32_t milliseconds) { PlatformSleep(RealMilliseconds(milliseconds)); }

std::uint32_t RealMilliseconds(std::uint32_t milliseconds) {
  const std::uint32_t speed = SpeedOf(clockRate.load(std::memory_order_relaxed));
  if (speed == 1 || milliseconds == kInfinite) return milliseconds;
  return milliseconds / speed + (milliseconds % speed != 0 ? 1 : 0);
}

void SetClockSpeed(std::uint32_t speed) {
  const std::uint32_t ticks = PlatformTickCount();
  const std::uint32_t now = ClockAt(clockRate.load(std::memory_order_relaxed), ticks);
  // The offset that gives the same time now at the new speed.
  const std::uint32_t offset = ticks * speed - now;
  clockRate.store(std::uint64_t{speed} << 32 | offset, std::memory_order_relaxed);
}

}  // namespace tavro
