// The component's clock at a speed a test sets: its time limits pass that many times faster,
// waits for the system are given the real time of what is left, and the clock goes on from where
// it was whenever the speed changes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/clock_speed.h"
#include "foundation/kernel_event.h"
#include "foundation/tick_count.h"
#include "foundation/winsock_startup.h"
#include "foundation/wsocket.h"
#include "foundation_test_support.h"
#include "support/test_network.h"

namespace tavro {
namespace {

class Clock : public ::testing::Test {
 protected:
  void TearDown() override { SetClockSpeed(1); }
};

TEST_F(Clock, WaitsForTheSystemLastTheRealTimeOfTheirClockTime) {
  const struct {
    std::uint32_t speed, clock, real;
  } cases[] = {{1, 3000, 3000}, {10, 3000, 300}, {10, 11, 2}, {10, 1, 1}, {10, 0, 0}, {10, kInfinite, kInfinite}};
  for (const auto& c : cases) {
    SetClockSpeed(c.speed);
    EXPECT_EQ(RealMilliseconds(c.clock), c.real) << c.speed << " " << c.clock;
  }
}

TEST_F(Clock, ALimitPassesAtTheSpeedAndTheClockNeverGoesBack) {
  WinsockStartup winsock;
  WSocket socket(WSocket::Kind::DatagramUdp);
  socket.Bind(Ipv4SocketAddress::From(127, tavrotest::TestNetwork(), 1, 5, 0));
  const std::uint32_t before = TickCount();
  SetClockSpeed(100);
  const std::uint32_t fast = TickCount();
  EXPECT_LT(fast - before, 1000u) << "the clock jumped";

  // Nothing comes: a 5 s wait on the clock ends in some 50 ms.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(socket.WaitReadable(5000));
  EXPECT_GE(TickCount() - fast, 5000u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(kHangGuardMs));

  SetClockSpeed(1);
  const std::uint32_t slow = TickCount();
  EXPECT_GE(slow - fast, 5000u) << "the clock went back";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(TickCount() - slow, 1000u) << "still fast";
}

}  // namespace
}  // namespace tavro
