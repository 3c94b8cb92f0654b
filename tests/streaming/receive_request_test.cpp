// Overlapped datagram receives on a real UDP socket pair on loopback.
#include "foundation/receive_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "datagram_peer.h"
#include "foundation/exceptions.h"
#include "foundation/wasocket.h"
#include "foundation/winsock_startup.h"

namespace tavro {
namespace {

using tavrotest::DatagramPeer;
using tavrotest::Loopback;

constexpr std::uint32_t kPatience = 5000;  // ms; only to catch hangs

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override { peer.Pair(data, 3); }

  void TearDown() override {
    data.Close();
    for (ReceiveRequest* r : requests) r->Destroy();
  }

  ReceiveRequest& Started() {
    requests.push_back(ReceiveRequest::Create());
    requests.back()->StartReceive(data);
    return *requests.back();
  }

  void SendNumbered(std::uint32_t number, std::size_t length = 20) {
    std::vector<std::uint8_t> bytes(length, 0xAB);
    std::memcpy(bytes.data(), &number, sizeof number);
    peer.Send(bytes);
  }

  static std::uint32_t NumberIn(const ReceiveRequest& r) {
    std::uint32_t number;
    std::memcpy(&number, r.Data(), sizeof number);
    return number;
  }

  WinsockStartup winsock;
  DatagramPeer peer{Loopback(2, 0)};
  WASocket data;
  std::vector<ReceiveRequest*> requests;
};

TEST_F(ReceiveTest, ReceivesAreSatisfiedInTheOrderPostedEachSignallingItsOwnEvent) {
  constexpr std::uint32_t kCount = 300;
  for (std::uint32_t i = 0; i < kCount; ++i) Started();
  // In bursts of 50, each received before the next is sent, so that no socket buffer overflows.
  for (std::uint32_t i = 0; i < kCount; ++i) {
    SendNumbered(i, 20 + i % 7);
    if (i % 50 == 49) {
      ASSERT_TRUE(requests[i]->operation.WaitForCompletion(kPatience)) << i;
    }
  }
  for (std::uint32_t i = 0; i < kCount; ++i) {
    SocketOperation& op = requests[i]->operation;
    ASSERT_TRUE(WaitForObject(op.GetHandle(), kPatience, nullptr)) << i;
    ASSERT_TRUE(op.IsComplete());
    op.CollectResult();
    EXPECT_TRUE(op.Idle());
    EXPECT_EQ(op.BytesTransferred(), 20 + i % 7);
    EXPECT_EQ(NumberIn(*requests[i]), i);
  }
}

// Waits as a client of the session does: for one start of the receive, without holding anything.
SocketOperation::Wait WaitAsClient(WASocket& socket, SocketOperation& op, std::uint32_t milliseconds) {
  return op.WaitForCompletionOrWake(socket, op.StartCount(), nullptr, milliseconds);
}

// Waiting threads receive for the socket themselves while nobody else does, taking turns with
// each other and with the socket's own reader: every datagram must still land in the receive
// posted for it, in the order sent.
TEST_F(ReceiveTest, WaitersThatReceiveThemselvesKeepTheOrderOfArrival) {
  constexpr std::uint32_t kCount = 2000;
  for (std::uint32_t i = 0; i < kCount; ++i) Started();
  std::thread sender([this] {
    for (std::uint32_t i = 0; i < kCount; ++i) {
      SendNumbered(i);
      // In bursts of 50, each received before the next is sent, so that no socket buffer
      // overflows; the waiters catch up meanwhile and sleep in the socket.
      if (i % 50 == 49 && !requests[i]->operation.WaitForCompletion(kPatience)) return;
    }
  });
  auto waiter = [this](std::uint32_t first) {
    for (std::uint32_t i = first; i < kCount; i += 2) {
      if (WaitAsClient(data, requests[i]->operation, kPatience) != SocketOperation::Wait::Completed) return i;
    }
    return kCount;
  };
  auto even = std::async(std::launch::async, waiter, 0u);
  auto odd = std::async(std::launch::async, waiter, 1u);
  sender.join();
  EXPECT_EQ(even.get(), kCount);
  EXPECT_EQ(odd.get(), kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    SocketOperation& op = requests[i]->operation;
    ASSERT_TRUE(op.IsComplete()) << i;
    op.CollectResult();
    ASSERT_EQ(NumberIn(*requests[i]), i);
  }
}

TEST_F(ReceiveTest, AWaitThatTimesOutLeavesTheReceivePendingForTheNextDatagram) {
  ReceiveRequest& r = Started();
  EXPECT_EQ(WaitAsClient(data, r.operation, 50), SocketOperation::Wait::TimedOut);
  EXPECT_FALSE(r.operation.IsComplete());
  SendNumbered(9);
  EXPECT_EQ(WaitAsClient(data, r.operation, kPatience), SocketOperation::Wait::Completed);
  r.operation.CollectResult();
  EXPECT_EQ(NumberIn(r), 9u);
}

// A waiter sleeps with the time-out it was given, not the one an earlier wait left behind.
TEST_F(ReceiveTest, EachWaitEndsWithItsOwnTimeOut) {
  ReceiveRequest& r = Started();
  for (const std::uint32_t milliseconds : {400u, 20u, 0u, 400u, 20u}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitAsClient(data, r.operation, milliseconds), SocketOperation::Wait::TimedOut) << milliseconds;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(milliseconds + 300)) << milliseconds;
  }
  SendNumbered(4);
  EXPECT_EQ(WaitAsClient(data, r.operation, kPatience), SocketOperation::Wait::Completed);
  r.operation.CollectResult();
  EXPECT_EQ(NumberIn(r), 4u);
}

TEST_F(ReceiveTest, ClosingTheSocketEndsAWaitWithoutALimit) {
  ReceiveRequest& r = Started();
  auto wait = std::async(std::launch::async, [&] { return WaitAsClient(data, r.operation, kInfinite); });
  // Long enough for the waiter to be asleep, in the socket or on the event.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  data.Close();
  ASSERT_EQ(wait.wait_for(std::chrono::milliseconds(kPatience)), std::future_status::ready);
  EXPECT_EQ(wait.get(), SocketOperation::Wait::Completed);
  EXPECT_THROW(r.operation.CollectResult(), LastError);
}

TEST_F(ReceiveTest, RestartingAPendingReceiveIsRefusedAndLeavesItPending) {
  ReceiveRequest& r = Started();
  try {
    r.StartReceive(data);
    FAIL() << "no failure";
  } catch (const InternalError& e) {
    EXPECT_EQ(e.message(), "Attempted to re-initiate a socket operation that did not complete yet");
  }
  EXPECT_FALSE(r.operation.WaitForCompletion(50));
  SendNumbered(7);
  ASSERT_TRUE(r.operation.WaitForCompletion(kPatience));
  r.operation.CollectResult();
  EXPECT_EQ(NumberIn(r), 7u);
}

TEST_F(ReceiveTest, ADatagramWaitingBeforeTheStartIsReceivedByIt) {
  SendNumbered(42, 33);
  ReceiveRequest& r = Started();
  ASSERT_TRUE(r.operation.WaitForCompletion(kPatience));
  r.operation.CollectResult();
  EXPECT_EQ(r.operation.BytesTransferred(), 33u);
  EXPECT_EQ(NumberIn(r), 42u);
  // Collecting again changes nothing.
  r.operation.CollectResult();
  EXPECT_EQ(r.operation.BytesTransferred(), 33u);
}

TEST_F(ReceiveTest, AnOversizedDatagramFailsOnlyItsOwnReceive) {
  ReceiveRequest& big = Started();
  ReceiveRequest& next = Started();
  SendNumbered(1, 1600);
  SendNumbered(2, 20);
  ASSERT_TRUE(big.operation.WaitForCompletion(kPatience));
  try {
    big.operation.CollectResult();
    FAIL() << "no failure";
  } catch (const LastError& e) {
    EXPECT_STREQ(e.function(), "WSAGetOverlappedResult");
  }
  EXPECT_TRUE(big.operation.Idle());
  ASSERT_TRUE(next.operation.WaitForCompletion(kPatience));
  next.operation.CollectResult();
  EXPECT_EQ(NumberIn(next), 2u);
  // The failed request receives again.
  big.StartReceive(data);
  SendNumbered(3);
  ASSERT_TRUE(big.operation.WaitForCompletion(kPatience));
  big.operation.CollectResult();
  EXPECT_EQ(NumberIn(big), 3u);
}

TEST_F(ReceiveTest, ClosingTheSocketCompletesPendingReceivesWithAnError) {
  for (int i = 0; i < 3; ++i) Started();
  data.Close();
  for (ReceiveRequest* r : requests) {
    ASSERT_TRUE(r->operation.WaitForCompletion(kPatience));
    try {
      r->operation.CollectResult();
      FAIL() << "no failure";
    } catch (const LastError& e) {
      EXPECT_STREQ(e.function(), "WSAGetOverlappedResult");
    }
    EXPECT_TRUE(r->operation.Idle());
  }
  // A request destroyed while its receive is still pending waits for it; after the close that
  // wait is short. Starting on the closed socket fails.
  try {
    Started();
    FAIL() << "no failure";
  } catch (const LastError& e) {
    EXPECT_STREQ(e.function(), "WSARecv");
  }
}

TEST_F(ReceiveTest, DestroyingAPendingRequestAfterTheCloseReturns) {
  ReceiveRequest* r = ReceiveRequest::Create();
  r->StartReceive(data);
  data.Close();
  r->Destroy();  // a hang here fails the test by its time-out
}

}  // namespace
}  // namespace tavro
