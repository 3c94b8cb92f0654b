#pragma once
// The system's millisecond clock and sleep, under the component's clock (tick_count.h), which is
// what the rest of the component uses: GetTickCount and Sleep on Windows, the monotonic clock and
// nanosleep on POSIX.
#include <cstdint>

namespace tavro {

std::uint32_t PlatformTickCount();
void PlatformSleep(std::uint32_t milliseconds);

}  // namespace tavro
