/*
 * Exercises a bounded first-in, first-out queue that owns the messages in it. Messages go in and
 * come out as unique_ptr, and CountedMessage adds one to a counter when it is destroyed, so the
 * count tells whether a message was lost, kept or freed twice. The last test runs a producer and a
 * consumer at the same time.
 */
#include "foundation/inter_thread_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/exceptions.h"

namespace tavro {
namespace {

// A message that counts its own destruction and carries a number.
struct CountedMessage : InterThreadMessage {
  CountedMessage(int value, int* destroyed) : value(value), destroyed(destroyed) {}
  ~CountedMessage() override { ++*destroyed; }
  int value;
  // Must outlive the message, because the destructor writes through it.
  int* destroyed;
};

std::unique_ptr<InterThreadMessage> Message(int value, int* destroyed) {
  return std::make_unique<CountedMessage>(value, destroyed);
}

// The cast is unchecked: the pointer must not be null and must hold a CountedMessage.
int ValueOf(const std::unique_ptr<InterThreadMessage>& message) {
  return static_cast<const CountedMessage&>(*message).value;
}

TEST(InterThreadQueue, HoldsOneLessThanItsSlotsAndDestroysTheOverflowingMessage) {
  int destroyed = 0;
  InterThreadQueue queue(256);
  for (int i = 0; i < 255; ++i) queue.Push(Message(i, &destroyed));
  EXPECT_EQ(queue.Count(), 255);
  try {
    queue.Push(Message(999, &destroyed));
    FAIL() << "the 256th message was accepted";
  } catch (const InterThreadQueueException& e) {
    EXPECT_EQ(e.message(), "InterThreadQueue overflow");
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(queue.Count(), 255);

  std::unique_ptr<InterThreadMessage> oldest = queue.Pop();
  EXPECT_EQ(ValueOf(oldest), 0);
  queue.Push(Message(255, &destroyed));
  EXPECT_EQ(queue.Count(), 255);
  for (int i = 1; i <= 255; ++i) EXPECT_EQ(ValueOf(queue.Pop()), i);
  EXPECT_EQ(queue.Count(), 0);
}

TEST(InterThreadQueue, PopOnEmptyGivesNothing) {
  InterThreadQueue queue(4);
  EXPECT_EQ(queue.Pop(), nullptr);
  EXPECT_EQ(queue.Count(), 0);
}

TEST(InterThreadQueue, IndexesWrapAroundTheRing) {
  int destroyed = 0;
  InterThreadQueue queue(256);
  for (int i = 0; i < 1000; ++i) {
    queue.Push(Message(i, &destroyed));
    ASSERT_EQ(queue.Count(), 1);
    ASSERT_EQ(ValueOf(queue.Pop()), i);
    ASSERT_EQ(queue.Count(), 0);
  }
  EXPECT_EQ(destroyed, 1000);
}

TEST(InterThreadQueue, DestroyingTheQueueDestroysHeldMessagesOnce) {
  int destroyed = 0;
  {
    InterThreadQueue queue(8);
    // Start part-way round the ring so that the held messages straddle the wrap.
    for (int i = 0; i < 6; ++i) queue.Push(Message(i, &destroyed));
    for (int i = 0; i < 6; ++i) queue.Pop();
    // Six of the eight slots are already behind, so these five take the last two and then the
    // first three.
    for (int i = 0; i < 5; ++i) queue.Push(Message(i, &destroyed));
    EXPECT_EQ(destroyed, 6);
  }
  EXPECT_EQ(destroyed, 11);
}

TEST(InterThreadQueue, CapacityBelowOneIsRefused) {
  EXPECT_THROW(InterThreadQueue(0), InternalError);
}

// One producer and one consumer on two threads: every message arrives once and in order.
TEST(InterThreadQueue, CarriesMessagesBetweenTwoThreadsInOrder) {
  constexpr int kMessages = 20000;
  int destroyed = 0;  // touched only by the consumer, which destroys every message
  InterThreadQueue queue(16);
  std::thread producer([&] {
    int dummy = 0;
    for (int i = 0; i < kMessages;) {
      // A queue of 16 slots holds 15. With this thread alone pushing, the count can only fall
      // after the check, so Push cannot overflow.
      if (queue.Count() >= 15) {
        std::this_thread::yield();
        continue;
      }
      queue.Push(std::make_unique<CountedMessage>(i, &dummy));
      ++i;
    }
  });
  int expected = 0;
  bool inOrder = true;
  while (expected < kMessages) {
    std::unique_ptr<InterThreadMessage> message = queue.Pop();
    if (!message) {
      std::this_thread::yield();
      continue;
    }
    // A wrong message is noted without leaving the loop: the producer must be joined first, since
    // destroying a joinable thread ends the program.
    inOrder = inOrder && ValueOf(message) == expected;
    // The producer's dummy is gone once that thread ends, so the message is pointed at a counter
    // that still lives before it is destroyed at the end of this pass.
    static_cast<CountedMessage&>(*message).destroyed = &destroyed;
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(destroyed, kMessages);
}

}  // namespace
}  // namespace tavro
