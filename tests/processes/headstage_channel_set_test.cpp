/*
 * Checks the two views of a channel set: its raw bytes, with one bit per identifier, and an
 * identifier's rank among those added.
 */
#include <gtest/gtest.h>

#include "streaming/headstage_acquisition_channel_set.h"

namespace tavro {
namespace {

TEST(HeadstageChannelSet, BitKLivesInByteKDivEightLeastSignificantFirst) {
  HeadstageChannelSet set;
  set.Add(320);   // ai1 of a 64-channel headstage in slot 1
  set.Add(6399);  // the last headstage identifier
  set.Add(13);
  // Walks every byte so that a stray bit fails too; 13, for instance, is byte 1, bit 5, hence
  // 0x20.
  for (std::size_t i = 0; i < set.bytes().size(); ++i) {
    std::uint8_t expected = i == 40 ? 0x01 : i == 799 ? 0x80 : i == 1 ? 0x20 : 0x00;
    EXPECT_EQ(set.bytes()[i], expected) << "byte " << i;
  }
  EXPECT_TRUE(set.Contains(320));
  EXPECT_FALSE(set.Contains(321));
}

TEST(HeadstageChannelSet, CountBelowIsThePositionInAscendingIdentifierOrder) {
  HeadstageChannelSet set;
  // Added out of order, so insertion order cannot pass for rank.
  for (std::uint16_t id : {300, 5, 9, 6399}) set.Add(id);
  EXPECT_EQ(set.CountBelow(5), 0);
  EXPECT_EQ(set.CountBelow(9), 1);
  EXPECT_EQ(set.CountBelow(300), 2);
  EXPECT_EQ(set.CountBelow(6399), 3);
}

}  // namespace
}  // namespace tavro
