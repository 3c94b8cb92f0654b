#pragma once
// The speed of the component's clock (tick_count.h): clock milliseconds per real millisecond, 1
// unless a test of time-outs runs it faster, so that a 3 s limit passes in 30 ms at speed 100.
// Only what waits for nothing to arrive can be tested so: the network, the devices and the
// system go on in real time. The component itself never changes it.
//
// Thread safety: the clock may be read on every thread while its speed changes; the clock goes on
// from where it was, never back. One thread changes the speed at a time.
#include <cstdint>

namespace tavro {

// REQUIRES: speed >= 1.
void SetClockSpeed(std::uint32_t speed);

}  // namespace tavro
