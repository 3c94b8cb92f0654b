// The router's sequence rule, datagram by datagram, on one stream entry.
#include "streaming/sequence_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavro {
namespace {

struct Step {
  std::uint16_t sequence;
  bool accepted;
  bool continued;
  std::uint32_t lost;
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
};

class SequenceCheckTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceCheckTest, FollowsTheRule) {
  StreamEntry entry;
  int i = 0;
  for (const Step& step : GetParam().steps) {
    SequenceVerdict v = CheckSequence(entry, step.sequence);
    EXPECT_EQ(v.accepted, step.accepted) << "datagram " << i << " (" << step.sequence << ")";
    if (v.accepted) {
      EXPECT_EQ(v.continued, step.continued) << "datagram " << i;
      EXPECT_EQ(v.lost, step.lost) << "datagram " << i;
    }
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceCheckTest,
    ::testing::Values(
        SequenceCase{"FirstAnyNumberThenFollowing", {{40000, true, false, 0}, {40001, true, true, 0}}},
        SequenceCase{"GapsOneAnd399Count", {{100, true, false, 0}, {102, true, false, 1}, {502, true, false, 399}}},
        SequenceCase{"WrapIsContinued", {{65535, true, false, 0}, {0, true, true, 0}}},
        // 100 then: a repeat, an old one, 501 (gap 400): all rejected; 101 still follows 100.
        SequenceCase{"RepeatsOldAndFarAheadAreRejected",
                     {{100, true, false, 0}, {100, false}, {50, false}, {501, false}, {101, true, true, 0}}},
        // 400 ahead arms a resync with its number + 1; exactly that number next starts anew.
        SequenceCase{"FarAheadThenItsSuccessorResynchronises",
                     {{100, true, false, 0}, {600, false}, {601, true, false, 0}, {602, true, true, 0}}},
        // More than 100 behind arms too (a restarted stream).
        SequenceCase{"FarBehindThenItsSuccessorResynchronises",
                     {{1000, true, false, 0}, {10, false}, {11, true, false, 0}}},
        // Up to 100 behind is old: it arms nothing.
        SequenceCase{"UpTo100BehindArmsNothing",
                     {{1000, true, false, 0}, {901, false}, {902, false}, {1001, true, true, 0}}},
        // The candidate is for the stream's very next datagram only.
        SequenceCase{"AnotherDatagramInBetweenDisarms",
                     {{100, true, false, 0}, {600, false}, {101, true, true, 0}, {601, false}, {602, true, false, 0}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavro
