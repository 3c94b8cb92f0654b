#include "time_map_fit.h"

#include <gtest/gtest.h>

#include <random>

namespace tavrotool {
namespace {

TEST(TimeMapFit, FollowsTheEarliestArrivalsOfDatagramsWithTheirDrift) {
  // Datagrams of 744 rows at 25 kHz whose clock runs 40 ppm fast against the host's, received
  // 0.2 ms to 5 ms after they left; a block that begins inside a datagram arrived with it.
  const std::int64_t start = 1'800'000'000'000'000;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> delay(0.0002, 0.005);
  TimeMapFit fit;
  for (std::uint64_t datagram = 0; datagram < 2000; ++datagram) {  // 60 s
    double sent = static_cast<double>(datagram * 744) / 25000 * (1 + 40e-6);
    double arrived = sent + (datagram == 0 ? 0.0002 : delay(random));
    fit.Add(datagram * 744, start + static_cast<std::int64_t>(arrived * 1e6));
    fit.Add(datagram * 744 + 100, start + static_cast<std::int64_t>(arrived * 1e6));
  }
  EXPECT_EQ(fit.StartTime(), IsoUtc(start + 200));
  std::optional<TimeMap> map = fit.Fit(25000, 744);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->points, 4000u);
  EXPECT_NEAR(map->driftPpm, 40, 2);
  EXPECT_NEAR(map->offsetSeconds, 0.0, 0.0003);
  EXPECT_GT(map->residualMaxSeconds, 0.004);
  EXPECT_LT(map->residualMaxSeconds, 0.006);
}

TEST(TimeMapFit, WritesUtcWithMicroseconds) {
  EXPECT_EQ(IsoUtc(0), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(IsoUtc(1'798'142'462'123'456), "2026-12-24T20:01:02.123456Z");
  EXPECT_FALSE(TimeMapFit().Fit(25000, 744));
}

}  // namespace
}  // namespace tavrotool
