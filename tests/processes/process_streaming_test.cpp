// The three streaming processes against a simulated device: what each start and stop sends, and
// that every sample received is the one the device sent, in order and in input order.
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "process_test_support.h"
#include "sim/sample_function.h"
#include "streaming/data_buffer.h"
#include "streaming/digital_input_streaming.h"
#include "streaming/headstage_acquisition.h"
#include "streaming/panel_analog_input_acquisition.h"

namespace tavrotest {
namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;

// What a test keeps of one fetched buffer.
struct Received {
  std::uint32_t streamId;
  std::uint32_t timestamp;
  std::uint16_t sequence;
  bool continued;
  std::uint8_t payloadType;
  std::vector<std::uint16_t> samples;
};

Received Take(const DataBuffer& buffer) {
  const ReceiveRequest& r = buffer.request();
  Received got{r.streamId, r.timestamp, r.sequence, r.continued, r.payloadType, {}};
  got.samples.resize(buffer.DataSize() / 2);
  for (std::size_t i = 0; i < got.samples.size(); ++i) {
    got.samples[i] = static_cast<std::uint16_t>(r.Payload()[2 * i] | r.Payload()[2 * i + 1] << 8);
  }
  return got;
}

using Streams = std::map<std::uint32_t, std::vector<Received>>;

// Fetches buffers into `got` until every stream in `wanted` has at least `perStream` of them, or
// 10 s have passed.
void Collect(InputStreaming& streaming, const std::set<std::uint32_t>& wanted, std::size_t perStream, Streams& got) {
  auto complete = [&] {
    for (std::uint32_t id : wanted) {
      if (got[id].size() < perStream) return false;
    }
    return true;
  };
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!complete() && Clock::now() < deadline) {
    if (streaming.WaitForData(1000) == 0) continue;
    while (!complete() && streaming.BuffersAcquired() > 0) {
      Received r = Take(*streaming.FetchNextBuffer());
      got[r.streamId].push_back(std::move(r));
    }
  }
}

Streams Collect(InputStreaming& streaming, const std::set<std::uint32_t>& wanted, std::size_t perStream) {
  Streams got;
  Collect(streaming, wanted, perStream, got);
  return got;
}

// After a stop: fetches whatever still arrives into `got` until the device has been quiet for
// 300 ms, so that every datagram the device sent has been routed.
void DrainInto(InputStreaming& streaming, Streams& got) {
  while (streaming.WaitForData(300) > 0) {
    while (streaming.BuffersAcquired() > 0) {
      Received r = Take(*streaming.FetchNextBuffer());
      got[r.streamId].push_back(std::move(r));
    }
  }
}

void Drain(InputStreaming& streaming) {
  Streams ignored;
  DrainInto(streaming, ignored);
}

std::uint16_t HeadstageOrDigitalSample(std::uint32_t id, std::uint32_t n) { return tavrosim::StreamSample(id, n); }
// In input order: sample j of frame f is input j of that frame.
std::uint16_t PanelSampleInInputOrder(std::uint32_t, std::uint32_t n) { return tavrosim::PanelSample(n / 32, n % 32); }

// Each stream starts afresh at the device's first datagram; every buffer holds the samples the
// device sent under its time stamp; a buffer is continued exactly when it follows the previous
// one without a gap; and the gaps add up to the lost count. (A loaded machine may drop datagrams
// on the way, above all under Wine; what arrives must still be exact and accounted for.)
void ExpectStreamsAsSent(const Streams& streams, std::uint16_t (*sampleOf)(std::uint32_t, std::uint32_t),
                         std::uint64_t packetsLost) {
  std::uint64_t gaps = 0;
  for (const auto& [id, buffers] : streams) {
    ASSERT_FALSE(buffers.empty()) << "stream " << id;
    const std::uint32_t perDatagram = static_cast<std::uint32_t>(buffers[0].samples.size());
    for (std::size_t b = 0; b < buffers.size(); ++b) {
      const Received& r = buffers[b];
      SCOPED_TRACE(testing::Message() << "stream " << id << " buffer " << b << " sequence " << r.sequence);
      if (b == 0) {
        ASSERT_EQ(r.sequence, 0u);
        EXPECT_FALSE(r.continued);
      } else {
        ASSERT_GT(r.sequence, buffers[b - 1].sequence);
        EXPECT_EQ(r.continued, r.sequence == buffers[b - 1].sequence + 1);
        gaps += r.sequence - buffers[b - 1].sequence - 1u;
      }
      ASSERT_EQ(r.samples.size(), perDatagram);
      ASSERT_EQ(r.timestamp, r.sequence * perDatagram);
      for (std::size_t i = 0; i < r.samples.size(); ++i) {
        ASSERT_EQ(r.samples[i], sampleOf(id, r.timestamp + static_cast<std::uint32_t>(i))) << "sample " << i;
      }
    }
  }
  EXPECT_EQ(packetsLost, gaps);
}

std::vector<std::uint8_t> ChannelSetOf(const std::set<std::uint16_t>& ids) {
  std::vector<std::uint8_t> set(800, 0);
  for (std::uint16_t id : ids) set[id / 8] |= static_cast<std::uint8_t>(1u << (id % 8));
  return set;
}

class HeadstageStreaming : public ProcessTest {};

TEST_F(HeadstageStreaming, SixtyFourChannelsEverySampleAsSent) {
  std::vector<std::unique_ptr<TavroChannel>> channels;
  for (int n = 1; n <= 64; ++n) channels.push_back(Open(L"Headstage2", (L"ai" + std::to_wstring(n)).c_str()));
  TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(channels[0]));
  for (std::size_t n = 1; n < channels.size(); ++n) acquisition.AddChannel(*channels[n]);
  one.ClearRequests();

  acquisition.Start();
  std::vector<RecordedRequest> start = one.Requests();
  ASSERT_EQ(RequestCodes(one), "GR");
  std::set<std::uint16_t> ids;
  for (std::uint16_t id = 960; id < 1024; ++id) ids.insert(id);  // slot 2: 640 + 320 onwards
  EXPECT_EQ(start[0].payload, ChannelSetOf(ids));

  Streams streams;
  Collect(acquisition, std::set<std::uint32_t>(ids.begin(), ids.end()), 3, streams);
  one.ClearRequests();
  acquisition.Stop();
  EXPECT_EQ(RequestCodes(one), "S");
  DrainInto(acquisition, streams);
  EXPECT_EQ(streams.size(), 64u);
  for (std::uint16_t id : ids) EXPECT_GE(streams[id].size(), 3u) << id;
  ExpectStreamsAsSent(streams, HeadstageOrDigitalSample, acquisition.packetsLost());
}

TEST_F(HeadstageStreaming, BothHeadstageKindsMixInOneAcquisition) {
  auto mcuFirst = Open(L"Headstage1", L"ai1");        // 0
  auto mcuLast = Open(L"Headstage1", L"ai640");       // 639
  auto sixtyFour = Open(L"Headstage3", L"ai33");      // 1280 + 320 + 63
  TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(sixtyFour));
  acquisition.AddChannel(*mcuLast);
  acquisition.AddChannel(*mcuFirst);
  one.ClearRequests();
  acquisition.Start();
  EXPECT_EQ(one.Requests().at(0).payload, ChannelSetOf({0, 639, 1663}));
  Streams streams;
  Collect(acquisition, {0, 639, 1663}, 3, streams);
  acquisition.Stop();
  DrainInto(acquisition, streams);
  EXPECT_EQ(streams.size(), 3u);
  ExpectStreamsAsSent(streams, HeadstageOrDigitalSample, acquisition.packetsLost());
}

TEST_F(HeadstageStreaming, AudioMonitorAddressesThePositionInAscendingIdentifierOrder) {
  auto id300 = Open(L"Headstage1", L"ai301");
  auto id5 = Open(L"Headstage1", L"ai6");
  auto id9 = Open(L"Headstage1", L"ai10");
  auto speaker = Open(L"AudioMonitorSpeaker", L"ao1");
  TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(id300));
  acquisition.AddChannel(*id5);
  acquisition.AddChannel(*id9);
  one.ClearRequests();
  acquisition.ConnectAudioMonitor(*id300, *speaker);
  acquisition.Start();
  acquisition.ConnectAudioMonitor(*id5, *speaker);  // running or not
  auto requests = one.Requests();
  ASSERT_EQ(RequestCodes(one), "XGRX");
  EXPECT_EQ(requests[0].payload, (std::vector<std::uint8_t>{2, 0}));
  EXPECT_EQ(requests[3].payload, (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(HeadstageStreaming, EachStartBeginsTheStreamsAfresh) {
  auto a = Open(L"Headstage2", L"ai1");
  auto b = Open(L"Headstage2", L"ai64");
  TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(a));
  acquisition.AddChannel(*b);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    one.ClearRequests();
    acquisition.SetPacketsLost(0);
    acquisition.Start();
    Streams streams;
    Collect(acquisition, {960, 1021}, 2, streams);
    acquisition.Stop();
    EXPECT_EQ(RequestCodes(one), "GRS");
    // What the device sent before it heard the stop is still queued, and a start does not clear
    // the queue: take it all before the next start.
    DrainInto(acquisition, streams);
    ExpectStreamsAsSent(streams, HeadstageOrDigitalSample, acquisition.packetsLost());
  }
}

// Deterministic datagram faults on one stream of 12 datagrams sent as fast as possible: the
// sequence numbers the client is handed first, their continuity flags, and the datagrams counted
// as lost once all that arrived has been routed.
TEST_F(HeadstageStreaming, DeviceFaultsGiveExactLossAndContinuity) {
  struct Case {
    const char* fault;
    std::vector<std::uint16_t> sequences;  // of the first buffers fetched
    std::vector<bool> continued;
    std::uint64_t lost;
  };
  const Case cases[] = {
      {"drop stream=960 from=3 count=2", {0, 1, 2, 5, 6, 7}, {false, true, true, false, true, true}, 2},
      // 2, 5, 8 and 11 dropped; the last loss shows in no later datagram.
      {"drop stream=960 from=2 every=3", {0, 1, 3, 4, 6, 7}, {false, true, false, true, false, true}, 3},
      {"duplicate stream=960 from=2 count=2", {0, 1, 2, 3, 4, 5}, {false, true, true, true, true, true}, 0},
      // 0 1 3 2 4: 3 comes one early (one lost), 2 is then old and refused.
      {"swap stream=960 from=2 count=1", {0, 1, 3, 4, 5, 6}, {false, true, false, true, true, true}, 1},
  };
  auto channel = Open(L"Headstage2", L"ai1");
  TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(channel));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    one.Command("clear-data-faults");
    one.Command(std::string("data-fault ") + c.fault);
    one.Command("rate blast 12");
    acquisition.SetPacketsLost(0);
    acquisition.Start();
    auto streams = Collect(acquisition, {960}, c.sequences.size());
    acquisition.Stop();
    Drain(acquisition);
    const std::vector<Received>& got = streams[960];
    ASSERT_GE(got.size(), c.sequences.size());
    for (std::size_t i = 0; i < c.sequences.size(); ++i) {
      EXPECT_EQ(got[i].sequence, c.sequences[i]) << i;
      EXPECT_EQ(got[i].continued, c.continued[i]) << i;
    }
    EXPECT_EQ(acquisition.packetsLost(), c.lost);
  }
}

TEST_F(HeadstageStreaming, DestroyedWhileRunningStopsTheDevice) {
  auto channel = Open(L"Headstage2", L"ai1");
  {
    TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(channel));
    acquisition.Start();
    one.ClearRequests();
  }
  EXPECT_EQ(RequestCodes(one), "S");
  EXPECT_EQ(one.State().headstageRunning, false);

  // With the control connection gone the destruction still completes and frees the stream.
  {
    TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(channel));
    acquisition.Start();
    one.CloseConnectionBeforeReply('S');
  }
  TavroHeadstageAcquisition again(As<HeadstageChannel>(channel));
}

class PanelStreaming : public ProcessTest {};

TEST_F(PanelStreaming, SamplesInInputOrderAtSeveralRates) {
  struct Case {
    double rate;
    unsigned dividerMinusOne;
  };
  const Case cases[] = {{25000, 1599}, {44100, 906}, {100, 65535}};
  auto channel = Open(L"PanelAnalogInput", L"ai1-ai32");
  PanelAnalogInputAcquisition acquisition(As<PanelAnalogInputChannel>(channel));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    one.ClearRequests();
    acquisition.SetSampleRate(c.rate);
    acquisition.Start();
    auto requests = one.Requests();
    ASSERT_EQ(RequestCodes(one), "YP");
    EXPECT_EQ(requests[0].payload,
              (std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.dividerMinusOne & 0xFF),
                                         static_cast<std::uint8_t>(c.dividerMinusOne >> 8)}));
    EXPECT_EQ(one.State().dividerMinusOne, c.dividerMinusOne);

    acquisition.SetPacketsLost(0);
    Streams streams;
    Collect(acquisition, {6400}, 3, streams);
    acquisition.Stop();
    EXPECT_EQ(one.Requests().back().code, 'Q');
    DrainInto(acquisition, streams);
    EXPECT_GE(streams[6400].size(), 3u);
    ExpectStreamsAsSent(streams, PanelSampleInInputOrder, acquisition.packetsLost());
  }
}

TEST_F(PanelStreaming, BufferOfPartFramesIsRefusedAndHandedBack) {
  one.Command("samples panel-analog 33");  // 66 bytes: one frame and a piece
  one.Command("rate blast 3");
  auto channel = Open(L"PanelAnalogInput", L"ai1-ai32");
  PanelAnalogInputAcquisition acquisition(As<PanelAnalogInputChannel>(channel));
  acquisition.Start();
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (acquisition.BuffersAcquired() < 3 && Clock::now() < deadline) acquisition.WaitForData(1000);
  ASSERT_EQ(acquisition.BuffersAcquired(), 3u);
  EXPECT_EQ(FailureOf([&] { acquisition.FetchNextBuffer(); }), "Packet size is invalid for Panel Analog Input");
  EXPECT_EQ(acquisition.BuffersAcquired(), 2u);
}

TEST_F(PanelStreaming, DestroyedWhileRunningStopsTheDevice) {
  auto channel = Open(L"PanelAnalogInput", L"ai1-ai32");
  {
    PanelAnalogInputAcquisition acquisition(As<PanelAnalogInputChannel>(channel));
    acquisition.Start();
    one.ClearRequests();
  }
  EXPECT_EQ(RequestCodes(one), "Q");
}

class DigitalStreaming : public ProcessTest {};

TEST_F(DigitalStreaming, OnlyTheChosenPortsAreReceived) {
  auto port3 = Open(L"PanelDigitalIO", L"port3");
  auto port1 = Open(L"PanelDigitalIO", L"port1");
  auto port6 = Open(L"PanelDigitalIO", L"port6");
  DigitalInputStreamingPanelDIO streaming(As<PanelDigitalIOChannel>(port3));
  streaming.AddChannel(*port1);
  streaming.AddChannel(*port6);
  std::vector<std::uint16_t> ids;
  for (TavroChannel* c : streaming.channels()) ids.push_back(c->ID());
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{6434, 6432, 6437}));
  one.ClearRequests();

  streaming.Start();
  EXPECT_EQ(RequestCodes(one), "T");
  EXPECT_TRUE(one.State().digitalRunning);
  Streams streams;
  Collect(streaming, {6432, 6434, 6437}, 3, streams);
  one.ClearRequests();
  streaming.Stop();
  EXPECT_EQ(RequestCodes(one), "U");
  DrainInto(streaming, streams);
  EXPECT_EQ(streams.size(), 3u);  // the device sends all six ports
  for (const auto& [id, buffers] : streams) EXPECT_EQ(buffers.front().payloadType, 0x61) << id;
  ExpectStreamsAsSent(streams, HeadstageOrDigitalSample, streaming.packetsLost());
}

TEST_F(DigitalStreaming, DestroyedWhileRunningStopsTheDevice) {
  auto port = Open(L"PanelDigitalIO", L"port2");
  {
    DigitalInputStreamingPanelDIO streaming(As<PanelDigitalIOChannel>(port));
    streaming.Start();
    one.ClearRequests();
  }
  EXPECT_EQ(RequestCodes(one), "U");
}

}  // namespace
}  // namespace tavrotest
