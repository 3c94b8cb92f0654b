#include "foundation/shared_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

// Under AddressSanitizer a second free or a block never freed fails these tests as well.
namespace tavro {
namespace {

TEST(SharedBuffer, HoldersShareOneBlockAndTheLastFreesIt) {
  SharedBuffer first(SharedBuffer::NewBlock(16));
  std::memset(first.Data(), 0x5A, 16);
  EXPECT_EQ(first.Holders(), 1);
  {
    SharedBuffer second = first;
    SharedBuffer third;
    third = second;
    EXPECT_EQ(first.Holders(), 3);
    EXPECT_EQ(third.Data(), first.Data());
    EXPECT_EQ(third.Data()[15], 0x5A);
  }
  EXPECT_EQ(first.Holders(), 1);
}

TEST(SharedBuffer, AnEmptyHolderReleasesNothing) {
  SharedBuffer empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty.Holders(), 0);
  SharedBuffer copy = empty;
  EXPECT_TRUE(copy.Empty());
  SharedBuffer fromNull(nullptr);
  EXPECT_TRUE(fromNull.Empty());
  EXPECT_EQ(fromNull.Holders(), 0);
}

TEST(SharedBuffer, AssignmentReleasesTheOldBlock) {
  SharedBuffer a(SharedBuffer::NewBlock(4));
  SharedBuffer b(SharedBuffer::NewBlock(4));
  SharedBuffer keepA = a;
  a = b;
  EXPECT_EQ(keepA.Holders(), 1);
  EXPECT_EQ(b.Holders(), 2);
  SharedBuffer& self = a;
  a = self;  // self-assignment keeps the block
  EXPECT_EQ(b.Holders(), 2);
  a = keepA;  // assigning a holder of another block moves a over to it
  EXPECT_EQ(b.Holders(), 1);
  EXPECT_EQ(keepA.Holders(), 2);
  a = SharedBuffer();
  EXPECT_TRUE(a.Empty());
  EXPECT_EQ(keepA.Holders(), 1);
}

TEST(SharedBuffer, AllocateReplacesTheHeldBlock) {
  SharedBuffer holder(SharedBuffer::NewBlock(8));
  SharedBuffer other = holder;
  std::uint8_t* old = holder.Data();
  holder.Allocate(1500);
  EXPECT_NE(holder.Data(), old);
  EXPECT_EQ(holder.Holders(), 1);
  EXPECT_EQ(other.Holders(), 1);
  EXPECT_EQ(other.Data(), old);
  holder.Data()[1499] = 1;  // the new block has the size asked for
  // and begins a cache line of its own
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(holder.Data()) % SharedBuffer::kBlockAlignment, 0u);
  holder.Allocate(0);
  EXPECT_FALSE(holder.Empty());
}

}  // namespace
}  // namespace tavro
