#include <sched.h>
#include <time.h>

#include <cerrno>

#include "foundation/platform_ticks.h"
#include "foundation/tick_count.h"

namespace tavro {

std::uint32_t PlatformTickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void PlatformSleep(std::uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void YieldThread() { sched_yield(); }

}  // namespace tavro
