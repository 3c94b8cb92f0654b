// The simulator's data streams as a receiver sees them: which streams a start sets going, their
// headers, every sample against the documented sample function, and each data fault.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "free_address.h"
#include "raw_client.h"
#include "sim/sample_function.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using simtest::Bytes;
using simtest::Cat;
using simtest::Tcp;
using simtest::Udp;
using tavrosim::Simulator;
using tavrosim::SimulatorConfig;
using tavrosim::StreamKind;

const std::string kClient = tavrotest::TestAddress(10, 4);

// A datagram's header fields, read the way a receiver reads them.
struct Header {
  std::uint8_t version, type;
  std::uint16_t sequence;
  std::uint32_t timestamp, stream;
};

// The header is the first 12 bytes, its multi-byte fields big-endian. Nothing here checks the
// length, so a datagram passed in must hold at least those 12 bytes.
Header Parse(const Bytes& d) {
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
  };
  return {d[0], d[1], static_cast<std::uint16_t>(d[2] << 8 | d[3]), be32(4), be32(8)};
}

// Samples follow the header low byte first, unlike the header's own fields. In a datagram of 744
// samples, i = 743 reads bytes 1498 and 1499, the last two of 1500.
std::uint16_t SampleAt(const Bytes& d, std::size_t i) {
  return static_cast<std::uint16_t>(d[12 + 2 * i] | d[13 + 2 * i] << 8);
}

// The framework builds a new fixture for each test, so every test has its own simulator, with
// counters at zero and default settings, and its own two sockets.
class StreamsTest : public ::testing::Test {
 protected:
  static SimulatorConfig Config() {
    SimulatorConfig config;
      return config;
  }

  // Sends a control request and expects a success reply.
  void Command(const Bytes& request) {
    control.Send(request);
    Bytes reply = control.Read(5);
    // A failed ASSERT leaves only this helper; the test that called it goes on and is reported as
    // failed.
    ASSERT_EQ(reply, (Bytes{'2', '0', 'O', 'K', 0})) << "request " << request[0];
  }

  void StartHeadstage(const std::vector<std::uint32_t>& ids) {
    // One bit per channel, lowest bit first: 800 bytes cover ids 0 to 6399. Id 320 is bit 0 of
    // byte 40, id 6399 bit 7 of byte 799. A larger id would write past the end.
    Bytes set(800, 0);
    for (std::uint32_t id : ids) set[id / 8] |= static_cast<std::uint8_t>(1u << (id % 8));
    Command(Cat({'G'}, set));
    Command({'R'});
    // The start byte goes out only after R was answered, because a start byte without R sets
    // nothing going. It leaves from the data socket, whose address and port become the stream's
    // destination.
    data.SendTo({0x03}, address);
  }

  // Receives until `count` datagrams came, or none came for `quiet` (up to 2 s for the first).
  std::vector<Bytes> Collect(std::size_t count, std::chrono::milliseconds quiet = 2s) {
    std::vector<Bytes> all;
    Udp::Datagram d;
    // The first datagram gets at least 2 s even when `quiet` is 50 ms, so a slow start is not
    // taken for an empty stream. Later gaps use `quiet` alone, which is how a run of fewer than
    // `count` datagrams ends.
    while (all.size() < count && data.Receive(d, all.empty() ? std::max<std::chrono::milliseconds>(quiet, 2s) : quiet)) {
      EXPECT_EQ(ntohs(d.from.sin_port), 49576);
      EXPECT_EQ(d.from.sin_addr.s_addr, simtest::Endpoint(address, 0).sin_addr.s_addr);
      all.push_back(d.bytes);
    }
    return all;
  }

  // The order of these members matters: the simulator must run before its address can be read, and
  // the control connection needs that address. Destruction runs backwards, so the sockets close
  // before the simulator goes.
  std::unique_ptr<Simulator> started = simtest::StartOnFreeAddress(Config(), 41, 80);
  Simulator& sim = *started;
  const std::string address = sim.Address();
  Tcp control{address};
  Udp data{kClient};
};

TEST_F(StreamsTest, HeadstageStartSendsTheLoadedChannelSetWithVerifiableSamples) {
  const std::set<std::uint32_t> ids = {0, 320, 6399};
  StartHeadstage({ids.begin(), ids.end()});
  std::map<std::uint32_t, int> seen;
  for (const Bytes& d : Collect(12)) {
    ASSERT_EQ(d.size(), 1500u);
    Header h = Parse(d);
    EXPECT_EQ(h.version, 0x80);
    EXPECT_EQ(h.type, 0x60);
    ASSERT_TRUE(ids.count(h.stream)) << h.stream;
    // Datagrams of the three streams arrive mixed, so each stream has its own count k. Its third
    // datagram has k = 2, sequence 2 and timestamp 1488, the index of its first sample.
    int k = seen[h.stream]++;
    EXPECT_EQ(h.sequence, k);
    EXPECT_EQ(h.timestamp, 744u * k);
    for (std::size_t i = 0; i < 744; ++i) {
      ASSERT_EQ(SampleAt(d, i), tavrosim::StreamSample(h.stream, h.timestamp + i)) << "sample " << i;
    }
  }
  EXPECT_EQ(seen.size(), 3u);
  // The data socket was bound to port 0, so the port the kernel chose has to be asked for before
  // it can be compared with the recorded destination.
  EXPECT_EQ(sim.State().destination[0], kClient + ":" + std::to_string(ntohs([&] {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(data.Fd(), reinterpret_cast<sockaddr*>(&local), &length);
    return local.sin_port;
  }())));
}

TEST_F(StreamsTest, StopEndsTheStreamAndAStartByteAloneSendsNothing) {
  StartHeadstage({5});
  ASSERT_EQ(Collect(2).size(), 2u);
  Command({'S'});
  Udp::Datagram d;
  while (data.Receive(d, 100ms)) {
  }  // what was on its way
  EXPECT_FALSE(data.Receive(d, 200ms));
  data.SendTo({0x03}, address);  // without R
  data.SendTo({0x05}, address);  // without T
  EXPECT_FALSE(data.Receive(d, 200ms));
  // Starts are counted even when they send nothing: index 0 has the one from StartHeadstage and
  // the one after the stop, index 2 the lone 0x05.
  EXPECT_EQ(sim.State().startsReceived[0], 2u);
  EXPECT_EQ(sim.State().startsReceived[2], 1u);
}

TEST_F(StreamsTest, PanelFramesComeBackInInputOrderAfterTheClientsReorder) {
  Command({'P'});
  data.SendTo({0x01}, address);
  std::vector<Bytes> datagrams = Collect(3);
  ASSERT_EQ(datagrams.size(), 3u);
  std::uint32_t expected = 0;
  for (const Bytes& d : datagrams) {
    ASSERT_EQ(d.size(), 12u + 2 * 736);
    Header h = Parse(d);
    EXPECT_EQ(h.stream, 6400u);
    EXPECT_EQ(h.timestamp, expected);
    // 736 samples are 23 frames of 32 inputs. Input j = 9 is found at wire position 4 * 1 + 1 = 5
    // of its frame and must hold the frame's first index plus 9.
    for (std::size_t frame = 0; frame < 23; ++frame) {
      for (std::size_t j = 0; j < 32; ++j) {
        // The client's reorder: out[j] = in[4 * (j mod 8) + j div 8].
        std::uint16_t out = SampleAt(d, frame * 32 + 4 * (j % 8) + j / 8);
        ASSERT_EQ(out, static_cast<std::uint16_t>(expected + frame * 32 + j)) << "frame " << frame << " input " << j;
      }
    }
    expected += 736;
  }
}

TEST_F(StreamsTest, DigitalStartSendsSixPortStreams) {
  Command({'T'});
  data.SendTo({0x05}, address);
  std::set<std::uint32_t> streams;
  for (const Bytes& d : Collect(12)) {
    Header h = Parse(d);
    EXPECT_EQ(h.type, 0x61);
    streams.insert(h.stream);
    EXPECT_EQ(SampleAt(d, 743), tavrosim::StreamSample(h.stream, h.timestamp + 743));
  }
  EXPECT_EQ(streams, (std::set<std::uint32_t>{6432, 6433, 6434, 6435, 6436, 6437}));
}

TEST_F(StreamsTest, SampleCountPayloadTypeAndStartSequenceAreSettings) {
  tavrosim::DataConfig settings = sim.Data();
  settings.samplesPerDatagram[0] = 1;
  settings.payloadType[0] = 0x62;
  // Two below the 16-bit limit, so that three datagrams show the wrap to 0. The timestamps still
  // begin at 0, whatever the start sequence.
  settings.startSequence = 65534;
  sim.SetData(settings);
  StartHeadstage({7});
  std::vector<Bytes> datagrams = Collect(3);
  ASSERT_EQ(datagrams.size(), 3u);
  const std::uint16_t sequences[] = {65534, 65535, 0};
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(datagrams[k].size(), 14u);
    Header h = Parse(datagrams[k]);
    EXPECT_EQ(h.type, 0x62);
    EXPECT_EQ(h.sequence, sequences[k]);
    EXPECT_EQ(h.timestamp, k);
  }
}

// A client that starts again right after a stop must not get a datagram of the run before: the
// stop is answered only once the kind's last datagram has left. Blasting, a stop nearly always
// comes while a batch is on its way.
TEST_F(StreamsTest, AStopIsAnsweredAfterTheKindsLastDatagramLeft) {
  tavrosim::DataConfig settings = sim.Data();
  settings.blast = true;
  sim.SetData(settings);
  for (int run = 0; run < 5; ++run) {
    StartHeadstage({1, 2, 3});
    // The counter runs on across the five runs, so the wait is for 300 more than it shows now.
    const std::uint64_t before = sim.State().datagramsSent[0];
    ASSERT_TRUE(sim.WaitForDatagramsSent(StreamKind::Headstage, before + 300, 5s));
    Command({'S'});
    const std::uint64_t atReply = sim.State().datagramsSent[0];
    // Gives a datagram that left after the reply time to show up in the counter.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim.State().datagramsSent[0], atReply) << "run " << run;
  }
}

TEST_F(StreamsTest, BlastSendsItsBudgetAsFastAsPossible) {
  tavrosim::DataConfig settings = sim.Data();
  settings.blast = true;
  settings.blastBudget = 3000;
  sim.SetData(settings);
  StartHeadstage({1, 2, 3});
  // The whole budget is sent before the first read, so the socket's receive buffer has to hold all
  // 3000 datagrams, 4.5 MB of payload. Udp asks for 8 MiB for this reason.
  ASSERT_TRUE(sim.WaitForDatagramsSent(StreamKind::Headstage, 3000, 5s));
  std::vector<Bytes> datagrams = Collect(3000, 500ms);
  EXPECT_EQ(datagrams.size(), 3000u);
  EXPECT_EQ(sim.State().datagramsSent[0], 3000u);
  // The budget is shared by the streams of the kind: 3000 over three streams is 1000 each.
  EXPECT_EQ(sim.State().sentPerStream.at(2), 1000u);
}

// Each fault on the panel stream in blast mode with a budget of ten datagrams: exact results.
TEST_F(StreamsTest, DataFaultsDoExactlyWhatTheySay) {
  using Check = std::function<void(const std::vector<Bytes>&)>;
  auto sequences = [](std::vector<int> expected) -> Check {
    return [expected](const std::vector<Bytes>& got) {
      std::vector<int> seen;
      // A datagram too short to hold a sequence number is listed as -1, so it fails the comparison
      // instead of being read past its end.
      for (const Bytes& d : got) seen.push_back(d.size() >= 4 ? Parse(d).sequence : -1);
      EXPECT_EQ(seen, expected);
    };
  };
  // Datagram k = 1 altered, the others intact.
  auto second = [](std::function<void(const Bytes&)> check) -> Check {
    return [check](const std::vector<Bytes>& got) {
      ASSERT_EQ(got.size(), 10u);
      check(got[1]);
      // The datagram after the altered one must be whole again, 12 + 2 * 736 = 1484 bytes, which
      // shows that count=1 ended the fault.
      EXPECT_EQ(got[2].size(), 1484u);
      EXPECT_EQ(Parse(got[2]).type, 0x60);
    };
  };
  struct Case {
    const char* fault;
    Check check;
  };
  // Datagrams count from 0, so every=3 takes 0, 3, 6 and 9. The panel stream is 6400, so a drop on
  // 6401 touches nothing. A swap at 3 sends 4 first. Truncation without a value leaves 13 bytes,
  // the header and half a sample. The marker fault sets the top bit of 0x60, giving 0xE0, and 6438
  // is one past the last port stream.
  const Case cases[] = {
      {"drop from=2 count=3", sequences({0, 1, 5, 6, 7, 8, 9})},
      {"drop every=3", sequences({1, 2, 4, 5, 7, 8})},
      {"drop stream=6401", sequences({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"duplicate from=4 count=1", sequences({0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9})},
      {"swap from=3 count=1", sequences({0, 1, 2, 4, 3, 5, 6, 7, 8, 9})},
      {"restart-sequence from=5 count=1", sequences({0, 1, 2, 3, 4, 0, 1, 2, 3, 4})},
      {"truncate from=1 count=1", second([](const Bytes& d) { EXPECT_EQ(d.size(), 13u); })},
      {"truncate from=1 count=1 value=4", second([](const Bytes& d) { EXPECT_EQ(d.size(), 4u); })},
      {"version from=1 count=1", second([](const Bytes& d) { EXPECT_EQ(d[0], 0x40); })},
      {"marker from=1 count=1", second([](const Bytes& d) { EXPECT_EQ(d[1], 0xE0); })},
      {"payload-type from=1 count=1", second([](const Bytes& d) { EXPECT_EQ(d[1], 0x63); })},
      {"stream-id from=1 count=1", second([](const Bytes& d) { EXPECT_EQ(Parse(d).stream, 6438u); })},
      {"oversize from=1 count=1", second([](const Bytes& d) {
         // 1600 bytes are the header and 794 samples, so index 793 is the last. It lies beyond the
         // usual 736 and must still follow the sample function, taken in wire order.
         ASSERT_EQ(d.size(), 1600u);
         Header h = Parse(d);
         EXPECT_EQ(h.sequence, 1);
         EXPECT_EQ(SampleAt(d, 793), tavrosim::WireSample(6400, h.timestamp + 793));
       })},
  };
  tavrosim::DataConfig base = sim.Data();
  base.blast = true;
  base.blastBudget = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case starts from the plain settings, so the fault of one case does not carry over into
    // the next.
    tavrosim::DataConfig settings = base;
    settings.faults = {tavrosim::ParseDataFault(c.fault)};
    sim.SetData(settings);
    Command({'P'});
    data.SendTo({0x01}, address);
    // 100 is more than any case sends, so collecting ends on 50 ms of silence and a surplus
    // datagram would be seen. The Q that follows lets the next P begin again at sequence 0 with a
    // full budget.
    c.check(Collect(100, 50ms));
    Command({'Q'});
  }
}

TEST_F(StreamsTest, ProbabilisticDropRepeatsWithTheSameSeed) {
  tavrosim::DataConfig settings = sim.Data();
  settings.blast = true;
  settings.blastBudget = 200;
  settings.dropProbability = 0.5;
  settings.dropSeed = 7;
  sim.SetData(settings);
  std::vector<std::vector<int>> runs;
  for (int run = 0; run < 2; ++run) {
    Command({'P'});
    data.SendTo({0x01}, address);
    std::vector<int> seen;
    for (const Bytes& d : Collect(200, 50ms)) seen.push_back(Parse(d).sequence);
    runs.push_back(seen);
    Command({'Q'});
  }
  EXPECT_EQ(runs[0], runs[1]);
  // With 200 datagrams at one half, about 100 arrive with a standard deviation near 7, so these
  // bounds only fail when the probability is not applied.
  EXPECT_GT(runs[0].size(), 50u);
  EXPECT_LT(runs[0].size(), 150u);
  // A dropped datagram uses up budget like a sent one, and the counters span both runs: 2 * 200 =
  // 400.
  EXPECT_EQ(sim.State().datagramsDropped[1] + sim.State().datagramsSent[1], 400u);
}

}  // namespace
