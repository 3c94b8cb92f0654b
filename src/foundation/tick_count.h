#pragma once
// The millisecond clock and sleeps: GetTickCount and Sleep on Windows, the monotonic clock and
// nanosleep on POSIX. The tick count wraps after about 49.7 days; differences taken in unsigned
// 32-bit arithmetic stay right across the wrap.
#include <cstdint>

namespace tavro {

std::uint32_t TickCount();
void SleepMilliseconds(std::uint32_t milliseconds);
// Gives the processor to another thread that is ready to run.
void YieldThread();

}  // namespace tavro
