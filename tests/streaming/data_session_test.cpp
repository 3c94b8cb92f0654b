// The network thread and a session's data path, over real UDP sockets on loopback.
#include "streaming/data_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "datagram_peer.h"
#include "foundation/exceptions.h"
#include "foundation/tick_count.h"
#include "foundation/winsock_startup.h"
#include "streaming/router.h"
#include "streaming/tavro_network_thread.h"

namespace tavro {
namespace {

using tavrotest::DatagramPeer;
using tavrotest::Loopback;

// Polls `condition` for up to 5 s; only to catch hangs.
bool Eventually(const std::function<bool()>& condition) {
  const std::uint32_t start = TickCount();
  while (!condition()) {
    if (TickCount() - start > 5000) return false;
    SleepMilliseconds(1);
  }
  return true;
}

// One session's data path: a data socket paired with a device-side peer.
struct TestSession {
  explicit TestSession(std::uint8_t host) : peer(Loopback(host, 0)) { peer.Pair(socket, host + 1); }

  std::size_t InFlight() {
    CriticalSection::Guard hold(session.lock);
    return session.pendingReceives.Count();
  }

  DatagramPeer peer;
  WASocket socket;
  DataSession session{socket};
};

class DataSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CurrentNetworkThread(), nullptr); }
  void TearDown() override { EXPECT_EQ(CurrentNetworkThread(), nullptr); }

  WinsockStartup winsock;
};

TEST_F(DataSessionTest, RequestsAreArmedInTheOrderPostedAndReceiveInThatOrder) {
  TestSession s(10);
  s.session.Open(0);
  std::vector<ReceiveRequest*> posted;
  for (int i = 0; i < DataSession::kReceiveRequests; ++i) {
    posted.push_back(ReceiveRequest::Create());
    s.session.PostReceive(*posted.back());
  }
  ASSERT_TRUE(Eventually([&] { return s.InFlight() == posted.size(); }));
  {
    CriticalSection::Guard hold(s.session.lock);
    const ReceiveRequest* r = s.session.pendingReceives.Front();
    for (std::size_t i = 0; i < posted.size(); ++i, r = r->next) ASSERT_EQ(r, posted[i]) << i;
  }
  // The oldest receives take the first datagrams.
  for (std::uint16_t i = 0; i < 3; ++i) s.peer.SendDatagram({.sequence = i});
  for (std::uint16_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(posted[i]->operation.WaitForCompletion(5000));
    ReceiveRequest* taken = TakeCompletedReceive(s.session);
    ASSERT_EQ(taken, posted[i]);
    taken->operation.CollectResult();
    EXPECT_EQ(taken->Data()[3], i);
    s.session.PostReceive(*taken);
  }
  s.session.Close();
}

TEST_F(DataSessionTest, SessionsShareOneThreadWhichTheLastTeardownEnds) {
  auto first = std::make_unique<TestSession>(20);
  auto second = std::make_unique<TestSession>(30);
  first->session.Open(100);
  TavroNetworkThread* shared = CurrentNetworkThread();
  ASSERT_NE(shared, nullptr);
  second->session.Open(100);
  EXPECT_EQ(CurrentNetworkThread(), shared);
  EXPECT_EQ(second->session.thread(), shared);
  ASSERT_TRUE(Eventually([&] { return first->InFlight() == 100 && second->InFlight() == 100; }));

  first.reset();
  EXPECT_EQ(CurrentNetworkThread(), shared);
  // The thread still serves the second session: a rejected datagram is received into again, at
  // the back of the receives in flight.
  ReceiveRequest* oldest;
  {
    CriticalSection::Guard hold(second->session.lock);
    oldest = second->session.pendingReceives.Front();
  }
  second->peer.SendDatagram({.length = 13});
  ASSERT_TRUE(oldest->operation.WaitForCompletion(5000));
  ASSERT_TRUE(Eventually([&] {
    CriticalSection::Guard hold(second->session.lock);
    RouteCompletedReceives(second->session);
    const ReceiveRequest* last = second->session.pendingReceives.Front();
    while (last != nullptr && last->next != nullptr) last = last->next;
    return second->InFlight() == 100 && last == oldest;
  }));
  second.reset();
  EXPECT_EQ(CurrentNetworkThread(), nullptr);

  TestSession third(40);
  third.session.Open(10);
  EXPECT_NE(CurrentNetworkThread(), nullptr);
  third.session.Close();
}

TEST_F(DataSessionTest, TeardownWhileReceivesArePendingAndPostsArriveReturns) {
  // Sessions come and go while the thread is busy arming another session's requests and datagrams
  // complete some of them; each teardown must take back exactly its own requests.
  TestSession steady(50);
  steady.session.Open(2000);
  for (int round = 0; round < 5; ++round) {
    TestSession passing(60);
    passing.session.Open(2000);
    for (std::uint16_t i = 0; i < 20; ++i) passing.peer.SendDatagram({.sequence = i});
    passing.session.Close();
  }
  ASSERT_TRUE(Eventually([&] { return steady.InFlight() == 2000; }));
  steady.session.Close();
}

TEST_F(DataSessionTest, AFailedReceiveStartEndsTheThreadAndIsReported) {
  TestSession s(70);
  s.session.Open(10);
  ASSERT_TRUE(Eventually([&] { return s.InFlight() == 10; }));
  EXPECT_NO_THROW(s.session.ThrowIfNetworkThreadFailed());

  // A request whose receive is already pending elsewhere cannot be started again.
  TestSession elsewhere(80);
  ReceiveRequest* busy = ReceiveRequest::Create();
  busy->StartReceive(elsewhere.socket);
  s.session.PostReceive(*busy);
  TavroNetworkThread& thread = *s.session.thread();
  ASSERT_TRUE(Eventually([&] { return thread.Failed(); }));
  EXPECT_EQ(thread.FailureText(), "Attempted to re-initiate a socket operation that did not complete yet");
  try {
    s.session.ThrowIfNetworkThreadFailed();
    FAIL() << "no failure";
  } catch (const MessageError& e) {
    EXPECT_EQ(e.message(), "Attempted to re-initiate a socket operation that did not complete yet");
  }
  // Later posts are accepted but not armed.
  ReceiveRequest* later = ReceiveRequest::Create();
  s.session.PostReceive(*later);
  EXPECT_EQ(thread.QueuedCount(), 2u);
  EXPECT_EQ(s.InFlight(), 10u);
  // The teardown destroys the queued requests too; the busy one once its own socket has closed.
  elsewhere.socket.Close();
  s.session.Close();
}

}  // namespace
}  // namespace tavro
