// The streaming core and the router against the simulator: datagrams of real streams over UDP,
// faults put into them by the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "streaming/data_session.h"
#include "streaming/tavro_network_thread.h"
#include "streaming_fixture.h"
#include "support/process_cpu_time.h"

namespace tavrotest {
namespace {

using tavro::CriticalSection;
using tavro::DataBuffer;

constexpr const char* kNoBuffers = "No buffers are acquired at the time of calling FetchNextBuffer";

TEST_F(StreamingTest, BuffersArriveOldestFirstWithTheirHeaderFields) {
  TestAcquisition s(Channel(0));
  {
    CriticalSection::Guard hold(device->lock());
    EXPECT_EQ(s.BuffersAcquired(), 0u);
    EXPECT_EQ(FailureOf([&] { s.FetchNextBuffer(); }), kNoBuffers);
  }
  EXPECT_EQ(s.WaitForData(0), 0u);
  sim.Command("start-sequence 100");
  Blast(3, 20);
  Start(s);
  sim.Command("wait-datagrams headstage 3 5000");
  // Completed but not yet routed: counting routes them.
  const std::uint32_t start = tavro::TickCount();
  while (s.WaitForData(0) < 3 && tavro::TickCount() - start < 5000) tavro::SleepMilliseconds(1);
  CriticalSection::Guard hold(device->lock());
  ASSERT_EQ(s.BuffersAcquired(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) {
    std::unique_ptr<DataBuffer> b = s.FetchNextBuffer();
    EXPECT_EQ(b->request().streamId, 320u);
    EXPECT_EQ(b->request().sequence, 100 + i);
    EXPECT_EQ(b->request().payloadType, 0x60);
    EXPECT_EQ(b->request().continued, i > 0);
    EXPECT_EQ(b->DataSize(), 40u);
  }
  EXPECT_EQ(FailureOf([&] { s.FetchNextBuffer(); }), kNoBuffers);
  EXPECT_EQ(s.packetsLost(), 0u);
}

// One fault at datagram 1 of 6 on stream 320; what the client then sees.
struct FaultCase {
  const char* fault;
  std::size_t buffers;          // accepted
  std::uint64_t lost;           // counted as lost
  std::vector<bool> continued;  // per accepted buffer
};

class RouterFaultTest : public StreamingTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RouterFaultTest, RejectedDatagramsAreReceivedIntoAgain) {
  const FaultCase& c = GetParam();
  TestAcquisition s(Channel(0));
  s.alsoSent = {321};  // nobody claims stream 321: all its datagrams are rejected too
  Blast(12);
  sim.Command(std::string("data-fault ") + c.fault);
  Start(s);
  Buffers got = Collect(s);
  ASSERT_EQ(got.size(), c.buffers);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->request().streamId, 320u);
    EXPECT_EQ(got[i]->request().continued, c.continued[i]) << i;
  }
  EXPECT_EQ(s.packetsLost(), c.lost);
  // Every rejected datagram's buffer is back in flight.
  EXPECT_TRUE(EventuallyAllInFlight(got.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RouterFaultTest,
    ::testing::Values(
        FaultCase{"truncate stream=320 from=1 count=1 value=13", 5, 1, {false, false, true, true, true}},
        FaultCase{"truncate stream=320 from=1 count=1 value=14", 6, 0, {false, true, true, true, true, true}},
        FaultCase{"marker stream=320 from=1 count=1", 5, 1, {false, false, true, true, true}},
        FaultCase{"version stream=320 from=1 count=1", 5, 1, {false, false, true, true, true}},
        FaultCase{"payload-type stream=320 from=1 count=1", 5, 1, {false, false, true, true, true}},
        FaultCase{"stream-id stream=320 from=1 count=1", 5, 1, {false, false, true, true, true}},
        FaultCase{"drop stream=320 from=1 count=1", 5, 1, {false, false, true, true, true}},
        FaultCase{"duplicate stream=320 from=1 count=1", 6, 0, {false, true, true, true, true, true}},
        // 0, 2, 1, 3 ...: 2 loses one, 1 is old and rejected, 3 follows 2.
        FaultCase{"swap stream=320 from=1 count=1", 5, 1, {false, false, true, true, true}}));

// Long gaps, and the stream coming back after one: sequence numbers of stream 320 only.
TEST_F(StreamingTest, GapsUpTo399AreCountedAndLongerOnesResynchronise) {
  TestAcquisition s(Channel(0));
  // 0; drop 1..399 (gap 399); 400; drop 401..800 (gap 400); 801 arms, 802 starts anew; 803.
  Blast(804, 1);
  sim.Command("data-fault drop stream=320 from=1 count=399");
  sim.Command("data-fault drop stream=320 from=401 count=400");
  Start(s);
  Buffers got = Collect(s);
  ASSERT_EQ(got.size(), 4u);
  const std::uint16_t expected[] = {0, 400, 802, 803};
  const bool continued[] = {false, false, false, true};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i]->request().sequence, expected[i]) << i;
    EXPECT_EQ(got[i]->request().continued, continued[i]) << i;
  }
  EXPECT_EQ(s.packetsLost(), 399u);
}

TEST_F(StreamingTest, SequenceNumbersWrapAndARestartedStreamResynchronises) {
  TestAcquisition s(Channel(0));
  s.SetPacketsLost(7);  // a client may set the counter; counting goes on from there
  sim.Command("start-sequence 65533");
  // 65533, 65534, 65535, 0, 1 ... 199; then the stream restarts at 65533, far behind: that one
  // arms, 65534 starts anew.
  Blast(205, 1);
  sim.Command("data-fault restart-sequence stream=320 from=203 count=1");
  Start(s);
  Buffers got = Collect(s);
  ASSERT_EQ(got.size(), 204u);
  for (std::size_t i = 1; i < 203; ++i) ASSERT_TRUE(got[i]->request().continued) << i;
  EXPECT_EQ(got[3]->request().sequence, 0u);
  EXPECT_EQ(got[203]->request().sequence, 65534u);
  EXPECT_FALSE(got[203]->request().continued);
  EXPECT_EQ(s.packetsLost(), 7u);
}

TEST_F(StreamingTest, AnOversizedDatagramFailsTheCallButLosesNoBuffer) {
  TestAcquisition s(Channel(0));
  Blast(4);
  sim.Command("data-fault oversize stream=320 from=1 count=1");
  Start(s);
  sim.Command("wait-datagrams headstage 4 5000");
  std::string failure;
  Buffers got;
  const std::uint32_t start = tavro::TickCount();
  while (got.size() < 3 && tavro::TickCount() - start < 5000) {
    try {
      if (s.WaitForData(100) == 0) continue;
      CriticalSection::Guard hold(device->lock());
      got.push_back(s.FetchNextBuffer());
    } catch (const tavro::LastError& e) {
      failure = e.function();
    }
  }
  EXPECT_EQ(failure, "WSAGetOverlappedResult");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1]->request().sequence, 2u);
  EXPECT_EQ(s.packetsLost(), 1u);
  EXPECT_TRUE(EventuallyAllInFlight(3));
}

TEST_F(StreamingTest, WaitForDataEndsWithItsTimeOutOrAsSoonAsDataArrives) {
  TestAcquisition mine(Channel(0));
  TestAcquisition other(Channel(1));
  // Only the other object's stream flows: this one's wait runs out.
  sim.Command("rate realtime");
  sim.Command("samples headstage 25");  // a datagram per millisecond
  Start(other);
  std::uint32_t start = tavro::TickCount();
  EXPECT_EQ(mine.WaitForData(300), 0u);
  std::uint32_t took = tavro::TickCount() - start;
  EXPECT_GE(took, 290u);
  EXPECT_LT(took, 5000u);
  EXPECT_GT(other.WaitForData(0), 0u);
  // A datagram of this object ends the wait long before its time-out.
  std::thread starter([&] {
    tavro::SleepMilliseconds(100);
    Start(mine);
  });
  start = tavro::TickCount();
  EXPECT_GT(mine.WaitForData(20000), 0u);
  EXPECT_LT(tavro::TickCount() - start, 10000u);
  starter.join();
}

TEST_F(StreamingTest, HoldingEveryBufferStopsReceptionAndReleasingResumesIt) {
  TestAcquisition s(Channel(0));
  // 2500 datagrams a second: a pace that a Wine build also takes in.
  sim.Command("samples headstage 10");
  sim.Command("rate realtime");
  Start(s);
  Buffers held;
  const std::uint32_t start = tavro::TickCount();
  while (held.size() < 6000 && tavro::TickCount() - start < 20000) {
    if (s.WaitForData(100) == 0) continue;
    CriticalSection::Guard hold(device->lock());
    while (s.BuffersAcquired() > 0) held.push_back(s.FetchNextBuffer());
  }
  ASSERT_EQ(held.size(), 6000u);
  EXPECT_EQ(InFlight(), 0u);
  // Nothing to receive into: the wait runs out.
  std::uint32_t waited = tavro::TickCount();
  EXPECT_EQ(s.WaitForData(200), 0u);
  EXPECT_GE(tavro::TickCount() - waited, 190u);
  // Releasing the buffers lets reception go on.
  held.clear();
  EXPECT_GT(s.WaitForData(5000), 0u);
}

TEST_F(StreamingTest, DestroyingAStreamingObjectReleasesItsStreamsAndHandsBackItsBuffers) {
  auto s = std::make_unique<TestAcquisition>(Channel(0));
  {
    CriticalSection::Guard hold(device->lock());
    s->AddChannel(Channel(1));
    EXPECT_EQ(FailureOf([&] { s->AddChannel(Channel(1)); }),
              "This channel is already in use by a different streaming operation");
    EXPECT_EQ(FailureOf([&] { TestAcquisition again(Channel(0)); }),
              "This channel is already in use by a different streaming operation");
  }
  Blast(10);
  Start(*s);
  sim.Command("wait-datagrams headstage 10 5000");
  std::unique_ptr<DataBuffer> kept;
  {
    const std::uint32_t start = tavro::TickCount();
    while (s->WaitForData(100) < 10 && tavro::TickCount() - start < 5000) {
    }
    CriticalSection::Guard hold(device->lock());
    ASSERT_EQ(s->BuffersAcquired(), 10u);
    kept = s->FetchNextBuffer();
    s.reset();
  }
  // The nine still queued are back in flight; the fetched one stays valid and goes back when
  // released.
  EXPECT_TRUE(EventuallyAllInFlight(1));
  EXPECT_EQ(kept->request().streamId, 320u);
  kept.reset();
  EXPECT_TRUE(EventuallyAllHandedBack());
  // The streams are free again.
  CriticalSection::Guard hold(device->lock());
  TestAcquisition again(Channel(0));
  again.AddChannel(Channel(1));
}

// What one object's client received: each buffer's sequence number and stream, in fetch order.
struct Fetched {
  std::vector<std::uint16_t> sequences;
  std::vector<std::uint32_t> streams;

  void Add(const DataBuffer& buffer) {
    sequences.push_back(buffer.request().sequence);
    streams.push_back(buffer.request().streamId);
  }
  // The datagrams missing in `stream` between its first and last buffer among the first `upTo`
  // received, as the lost count has them: after 400 or more in a row the stream starts over, and
  // that gap is not counted. Each buffer must follow the one before on its stream.
  std::uint64_t Missing(std::uint32_t stream, std::size_t upTo = SIZE_MAX) const {
    std::uint64_t missing = 0;
    bool first = true;
    std::uint16_t previous = 0;
    for (std::size_t i = 0; i < sequences.size() && i < upTo; ++i) {
      if (streams[i] != stream) continue;
      if (!first) {
        EXPECT_GT(sequences[i], previous) << "stream " << stream << " out of order at buffer " << i;
        const std::uint16_t gap = static_cast<std::uint16_t>(sequences[i] - previous - 1);
        if (gap < 400) missing += gap;
      }
      first = false;
      previous = sequences[i];
    }
    return missing;
  }
};

TEST_F(StreamingTest, SeveralClientThreadsWaitAndFetchOnOneSession) {
  // Two objects of one session, each fetched by its own thread, and a third thread that only
  // waits and counts: every datagram reaches its own object, in order, and every one missing is
  // counted as lost on its object.
  TestAcquisition a(Channel(0));
  TestAcquisition b(Channel(1));
  {
    CriticalSection::Guard hold(device->lock());
    b.AddChannel(Channel(2));
  }
  // 250 datagrams a second per stream, a few of them never sent.
  sim.Command("samples headstage 100");
  sim.Command("rate realtime");
  sim.Command("data-fault drop stream=320 from=100 count=3");
  sim.Command("data-fault drop stream=321 from=50 count=2");
  sim.Command("data-fault drop stream=322 from=200 count=4");
  // The clients fetch (and release at once, without the lock) until they are told to stop.
  std::atomic<bool> stop{false};
  auto fetch = [&](TestAcquisition& s, Fetched& got, std::atomic<std::size_t>& count) {
    while (!stop) {
      if (s.WaitForData(50) == 0) continue;
      std::unique_ptr<DataBuffer> buffer;
      {
        CriticalSection::Guard hold(device->lock());
        buffer = s.FetchNextBuffer();
      }
      got.Add(*buffer);
      ++count;
    }
  };
  Fetched gotA, gotB;
  std::atomic<std::size_t> countA{0}, countB{0};
  std::thread fetchA([&] { fetch(a, gotA, countA); });
  std::thread fetchB([&] { fetch(b, gotB, countB); });
  std::thread waiter([&] {
    while (!stop) a.WaitForData(20);
  });
  // One start sets all three streams going.
  a.alsoSent = {321, 322};
  Start(a);
  const std::uint32_t start = tavro::TickCount();
  while ((countA < 300 || countB < 600) && tavro::TickCount() - start < 20000) tavro::SleepMilliseconds(5);
  stop = true;
  fetchA.join();
  fetchB.join();
  waiter.join();
  ASSERT_GE(gotA.sequences.size(), 300u);
  ASSERT_GE(gotB.sequences.size(), 600u);
  // A loaded machine (Wine above all) may drop datagrams in the socket before the component sees
  // them, the more so when a client that waits long lets the others route thousands of buffers
  // into the queues and the session runs out of receives. The counter covers every datagram
  // routed to its object: the buffers still queued are fetched too, and the counter is read in
  // the same hold of the lock, with nothing routed in between.
  {
    CriticalSection::Guard hold(device->lock());
    a.Stop();
  }
  auto fetchQueued = [&](TestAcquisition& s, Fetched& got) {
    CriticalSection::Guard hold(device->lock());
    while (s.BuffersAcquired() > 0) got.Add(*s.FetchNextBuffer());
    return s.packetsLost();
  };
  const std::uint64_t lostA = fetchQueued(a, gotA);
  const std::uint64_t lostB = fetchQueued(b, gotB);
  for (std::uint32_t id : gotA.streams) ASSERT_EQ(id, 320u);
  for (std::uint32_t id : gotB.streams) ASSERT_TRUE(id == 321 || id == 322) << id;
  EXPECT_EQ(gotA.Missing(320), lostA);
  EXPECT_GE(lostA, 3u);
  EXPECT_EQ(gotB.Missing(321) + gotB.Missing(322), lostB);
  EXPECT_GE(lostB, 6u);
  // The router serves b's two streams alike.
  const std::size_t on321 = std::count(gotB.streams.begin(), gotB.streams.begin() + 600, 321u);
  const std::uint64_t missingIn600 = gotB.Missing(321, 600) + gotB.Missing(322, 600);
  EXPECT_NEAR(static_cast<double>(on321), 300.0, 1.0 + static_cast<double>(missingIn600));
}

// Two threads wait on one session, each for its own object, so both often wait on the same
// oldest receive: one of them routes it and it is received into again while the other has seen
// its signal. When the data then stops, every wait must still end with its time-out (it once spun
// until 6000 more datagrams had come, that is for ever).
TEST_F(StreamingTest, WaitsOnOneSessionFromTwoThreadsEndWithTheirTimeOutOnceTheDataStops) {
  TestAcquisition a(Channel(0));
  TestAcquisition b(Channel(1));
  a.alsoSent = {321};
  // 250 datagrams a second per stream, for two seconds: the threads wait for nearly every one.
  sim.Command("samples headstage 100");
  sim.Command("rate realtime");
  std::atomic<std::uint32_t> longestWait{0};
  std::atomic<int> quietWaits{0};
  std::atomic<bool> stopped{false};
  auto drain = [&](TestAcquisition& s) {
    for (int quiet = 0; !stopped || quiet < 5;) {
      const std::uint32_t start = tavro::TickCount();
      const std::uint32_t queued = s.WaitForData(100);
      const std::uint32_t took = tavro::TickCount() - start;
      if (took > longestWait) longestWait = took;
      if (queued == 0) {
        if (stopped) {
          ++quiet;
          ++quietWaits;
        }
        continue;
      }
      quiet = 0;
      CriticalSection::Guard hold(device->lock());
      while (s.BuffersAcquired() > 0) s.FetchNextBuffer();
    }
  };
  std::thread first([&] { drain(a); });
  std::thread second([&] { drain(b); });
  Start(a);
  tavro::SleepMilliseconds(2000);
  {
    CriticalSection::Guard hold(device->lock());
    a.Stop();
  }
  stopped = true;
  first.join();
  second.join();
  EXPECT_EQ(quietWaits, 10);
  // Loose: a wait of 100 ms may overrun on a loaded machine, never by seconds.
  EXPECT_LT(longestWait, 3000u);
}

TEST_F(StreamingTest, TwoThreadsWaitingWithoutLimitWakeForTheirOwnDataAndDoNotSpin) {
  // Two objects of one session, each waited on with a long time-out and fetched by its own
  // thread, so that each thread often routes the other's datagrams, the receive the other waits
  // on among them. Each must still wake for its own buffers as they come, and sleep in between.
  TestAcquisition a(Channel(0));
  TestAcquisition b(Channel(1));
  sim.Command("samples headstage 100");  // 250 datagrams a second per stream
  sim.Command("rate realtime");
  constexpr std::size_t kBuffers = 500;  // two seconds of each stream
  auto fetchAll = [&](TestAcquisition& s, std::size_t& got) {
    const std::uint32_t start = tavro::TickCount();
    while (got < kBuffers && tavro::TickCount() - start < 30000) {
      if (s.WaitForData(20000) == 0) continue;
      Buffers batch;
      {
        CriticalSection::Guard hold(device->lock());
        while (s.BuffersAcquired() > 0) batch.push_back(s.FetchNextBuffer());
      }
      got += batch.size();
    }
  };
  std::size_t gotA = 0, gotB = 0;
  const double cpuBefore = ProcessCpuSeconds();
  const std::uint32_t start = tavro::TickCount();
  std::thread fetchA([&] { fetchAll(a, gotA); });
  std::thread fetchB([&] { fetchAll(b, gotB); });
  a.alsoSent = {321};
  Start(a);
  fetchA.join();
  fetchB.join();
  const double wall = (tavro::TickCount() - start) / 1000.0;
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  EXPECT_GE(gotA, kBuffers);
  EXPECT_GE(gotB, kBuffers);
  // Two seconds of data. A waiter left on a receive that the other thread routed and that was
  // received into again would sit until that buffer's next datagram, 6000 datagrams (12 s) on.
  EXPECT_LT(wall, 10.0);
  // The readers and the network thread together use far less than the two whole processors
  // that two spinning readers take.
  EXPECT_LT(cpu, 0.5 * 2 * wall) << "wall " << wall << " s";
}

TEST_F(StreamingTest, ADeadNetworkThreadIsReportedByTheStreamingOperations) {
  tavro::WASocket elsewhere;
  {
    TestAcquisition s(Channel(0));
    // Kill the thread: hand it a request whose receive is already pending on another socket.
    elsewhere.Connect(tavro::Ipv4SocketAddress::From(127, tavrotest::TestNetwork(), 30, 9, 9));
    tavro::ReceiveRequest* busy = tavro::ReceiveRequest::Create();
    busy->StartReceive(elsewhere);
    device->dataPath().PostReceive(*busy);
    tavro::TavroNetworkThread& thread = *device->dataPath().thread();
    const std::uint32_t start = tavro::TickCount();
    while (!thread.Failed() && tavro::TickCount() - start < 5000) tavro::SleepMilliseconds(1);
    const std::string text = "Attempted to re-initiate a socket operation that did not complete yet";
    EXPECT_EQ(FailureOf([&] { s.WaitForData(100); }), text);
    CriticalSection::Guard hold(device->lock());
    EXPECT_EQ(FailureOf([&] { s.BuffersAcquired(); }), text);
    EXPECT_EQ(FailureOf([&] { s.FetchNextBuffer(); }), text);
  }
  elsewhere.Close();  // lets the teardown destroy the busy request
  channels.clear();
  DiscardSession();   // the last session's teardown ends the dead thread; the next test opens anew
}

}  // namespace
}  // namespace tavrotest
