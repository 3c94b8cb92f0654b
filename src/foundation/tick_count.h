#pragma once
// The component's millisecond clock and sleeps, over the system's (platform_ticks.h:
// GetTickCount and Sleep on Windows, the monotonic clock and nanosleep on POSIX). The tick count
// wraps after about 49.7 days; differences taken in unsigned 32-bit arithmetic stay right across
// the wrap.
//
// Every time limit of the component is counted on this clock (deadline.h), and every wait for the
// system that ends such a limit is given RealMilliseconds of what is left. The clock runs at real
// time unless a test runs it faster (clock_speed.h), so that a limit of seconds passes in
// milliseconds.
//
// Thread safety: all of it may be called on any thread at once.
#include <cstdint>

namespace tavro {

std::uint32_t TickCount();
// Sleeps `milliseconds` of the clock.
void SleepMilliseconds(std::uint32_t milliseconds);
// Gives the processor to another thread that is ready to run.
void YieldThread();
// How long a wait for the system lasts, in real milliseconds, that waits `milliseconds` of the
// clock: the same at real time, and never 0 for a wait that is not 0. kInfinite stays kInfinite.
std::uint32_t RealMilliseconds(std::uint32_t milliseconds);

}  // namespace tavro
