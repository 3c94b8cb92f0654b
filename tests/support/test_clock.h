#pragma once
// TestClock: runs the component's clock (foundation/tick_count.h) `speed` times faster than real
// time while it lives, so that a test of a time-out finishes in milliseconds instead of sleeping
// through it; the clock goes back to real time when it goes. The test reads the component's time
// on tavro::TickCount(). Only waits for something that never comes can be sped up: the simulator,
// the network and the system go on in real time.
#include <cstdint>

#include "foundation/clock_speed.h"
#include "foundation/tick_count.h"

namespace tavrotest {

class TestClock {
 public:
  explicit TestClock(std::uint32_t speed) { tavro::SetClockSpeed(speed); }
  ~TestClock() { tavro::SetClockSpeed(1); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;
};

}  // namespace tavrotest
