// tavro::Acquisition against simulated devices: opening channels by name, reading placed blocks
// and single buffers of every kind, and what a lost, oversize or silent datagram does.
#include "tavro/acquisition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sdk_test_support.h"
#include "support/process_cpu_time.h"
#include "support/simulator_control.h"

namespace tavro {
inline void PrintTo(const FilledRange& r, std::ostream* os) {
  *os << "{stream " << r.stream << " (" << r.streamId << "), from " << r.firstRow << ", " << r.rows << "}";
}
}  // namespace tavro

namespace tavrotest {
namespace {

using namespace std::chrono_literals;
using tavro::Acquisition;
using tavro::Block;
using tavro::Device;
using tavro::FilledRange;

// Rows the simulator's headstage datagrams carry (744 samples each).
constexpr std::uint64_t kRowsPerDatagram = 744;

// Every sample of `samples` (the rows of `block`, of the acquisition's single-column streams) is
// what the simulator sent under the row's time stamp, except in the filled ranges, which hold
// zeros.
template <typename Sample>
void ExpectSentSamples(const Acquisition& a, const std::vector<Sample>& samples, const Block& block) {
  const std::size_t columns = a.columns();
  std::size_t wrong = 0;
  for (std::uint64_t r = 0; r < block.rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::uint64_t row = block.firstRow + r;
      bool filled = false;
      for (const FilledRange& range : block.filled) {
        filled |= range.stream == c && row >= range.firstRow && row < range.firstRow + range.rows;
      }
      // Row 0 is the first sample that arrived: not the device's first when that was lost.
      auto expected = filled ? Sample{0} : static_cast<Sample>(SentSample(a.streams()[c].id, block.timestamp + r));
      if (samples[r * columns + c] != expected && wrong++ < 5) {
        ADD_FAILURE() << "row " << row << " column " << c << ": " << samples[r * columns + c] << ", sent " << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(Acquisition, RefusesChannelsTheDeviceDoesNotHaveAndSaysWhatItHas) {
  Device device = Device::Open(kDevice);
  Acquisition holder(device, {"Headstage1/ai1"});
  struct Case {
    std::vector<std::string> channels;
    std::string error;
  };
  const Case cases[] = {
      {{"Headstage4/ai1"}, "Headstage4: no headstage in slot 4"},
      {{"Headstage2/ai1"}, "Headstage2: The requested headstage is not ready"},
      {{"Headstage11"}, "bad channel argument 'Headstage11': unknown module 'Headstage11' (the modules acquired are "
                        "Headstage1 to Headstage10, PanelAnalogInput and PanelDigitalIO)"},
      {{"Headstage1/ai65"}, "Headstage1/ai65: Invalid channel name (Headstage1 has ai1 to ai64)"},
      {{"PanelDigitalIO/port7"}, "PanelDigitalIO/port7: Invalid channel name (PanelDigitalIO has port1 to port6)"},
      {{"Headstage1/ai2", "Headstage1/ai1"}, "Headstage1/ai1: This channel is already in use by a different streaming operation"},
      {{"Headstage1/ai0"}, "bad channel list 'Headstage1/ai0': 'ai0' numbers channels from 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Acquisition a(device, c.channels); }), c.error);
  EXPECT_EQ(ErrorOf([&] { holder.SetRate(1000); }),
            "headstages and digital ports run at 25000 Hz only; only the front-panel analog input takes another rate");
  holder.SetRate(25000);
  EXPECT_EQ(ErrorOf([&] { holder.Stop(); }), "The acquisition is not running");
}

TEST(Acquisition, ReadsBlocksOfSamplesPlacedByTheirTimeStamps) {
  Device device = Device::Open(kDevice);
  Acquisition a(device, {"Headstage1/ai1,ai33-34"});
  EXPECT_EQ(a.channelNames(), (std::vector<std::string>{"Headstage1/ai1", "Headstage1/ai33", "Headstage1/ai34"}));
  ASSERT_EQ(a.streams().size(), 3u);
  EXPECT_EQ(a.streams()[1].id, 383u);
  EXPECT_EQ(a.rate().numerator, 25000u);
  EXPECT_FALSE(a.FirstArrival());

  for (int run = 0; run < 2; ++run) {  // a second start begins at row 0 again
    const auto before = std::chrono::system_clock::now();
    a.Start();
    EXPECT_TRUE(a.running());
    std::vector<std::int16_t> samples(10000 * a.columns());
    Block first = a.Read(std::span(samples), 10000, 5s);
    ASSERT_EQ(first.rows, 10000u);
    EXPECT_EQ(first.firstRow, 0u);
    EXPECT_EQ(first.timestamp, 0u);
    EXPECT_GE(first.arrival, before);
    EXPECT_LE(first.arrival, std::chrono::system_clock::now());
    ASSERT_TRUE(a.FirstArrival());
    EXPECT_GE(*a.FirstArrival(), before);
    ExpectSentSamples(a, samples, first);
    Block second = a.Read(std::span(samples), 10000, 5s);
    EXPECT_EQ(second.firstRow, 10000u);
    EXPECT_EQ(second.timestamp, 10000u);
    ExpectSentSamples(a, samples, second);
    EXPECT_TRUE(second.filled.empty());
    EXPECT_EQ(a.DatagramsLost(), 0u);
    EXPECT_GE(a.Status(2).buffers, 20000 / kRowsPerDatagram);
    a.Stop();
  }
  std::vector<std::int16_t> small(5);
  EXPECT_EQ(ErrorOf([&] { a.Read(std::span(small), 2, 0ms); }), "the block holds fewer samples than rows x columns");
  EXPECT_EQ(ErrorOf([&] { a.NextBuffer(0ms); }),
            "this acquisition is read by blocks (Read); call ReadBufferByBuffer() before Start to read it buffer by buffer");
  EXPECT_EQ(ErrorOf([&] { a.ReadBufferByBuffer(); }),
            "reading buffer by buffer is chosen before the first Start, and this acquisition is read by blocks");
}

// The device runs one headstage channel set: a second headstage acquisition's start is refused
// while the first runs, and the first goes on delivering every row.
TEST(Acquisition, OneHeadstageAcquisitionOfTheDeviceRunsAtATime) {
  Device device = Device::Open(kDevice);
  Acquisition first(device, {"Headstage1/ai1-4"});
  Acquisition second(device, {"Headstage1/ai5"});
  first.Start();
  EXPECT_EQ(ErrorOf([&] { second.Start(); }), "Another headstage acquisition of this device is already running");
  EXPECT_FALSE(second.running());
  std::vector<std::int16_t> samples(10000 * first.columns());
  Block block = first.Read(std::span(samples), 10000, 5s);
  ASSERT_EQ(block.rows, 10000u);
  ExpectSentSamples(first, samples, block);
  first.Stop();
  second.Start();
  std::vector<std::int16_t> more(1000);
  EXPECT_EQ(second.Read(std::span(more), 1000, 5s).rows, 1000u);
}

TEST(Acquisition, HandsOutTheDevicesBuffersOneByOne) {
  Device device = Device::Open(kDevice);
  Acquisition a(device, {"PanelDigitalIO/port1,port6"});
  EXPECT_EQ(a.sampleType(), tavro::SampleType::UInt16);
  a.ReadBufferByBuffer();
  a.Start();
  std::map<std::size_t, std::uint64_t> next;  // per stream: its next sample index
  for (int i = 0; i < 20; ++i) {
    std::optional<tavro::Buffer> buffer = a.NextBuffer(5s);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->streamId(), a.streams()[buffer->stream()].id);
    EXPECT_EQ(buffer->sampleType(), tavro::SampleType::UInt16);
    std::span<const std::uint16_t> samples = buffer->unsignedSamples();
    ASSERT_EQ(samples.size(), kRowsPerDatagram);
    EXPECT_EQ(buffer->timestamp(), next[buffer->stream()]);
    EXPECT_EQ(buffer->continued(), next[buffer->stream()] != 0);
    EXPECT_EQ(samples[7], tavrosim::StreamSample(buffer->streamId(), buffer->timestamp() + 7));
    next[buffer->stream()] += samples.size();
  }
  a.Stop();
  EXPECT_EQ(a.DatagramsLost(), 0u);
  std::vector<std::uint16_t> out(2);
  EXPECT_EQ(ErrorOf([&] { a.Read(std::span(out), 1, 0ms); }), "this acquisition is read buffer by buffer (NextBuffer), not by blocks");
}

TEST(Acquisition, FrontPanelFramesAreRowsInInputOrderAtTheRateSet) {
  Device device = Device::Open(kDevice);
  Acquisition a(device, {"PanelAnalogInput"});
  ASSERT_EQ(a.columns(), 32u);
  EXPECT_EQ(a.channelNames()[31], "PanelAnalogInput/ai32");
  a.SetRate(10000);
  EXPECT_EQ(a.rate().numerator, 10000u);
  EXPECT_EQ(a.rate().denominator, 1u);
  a.Start();
  std::vector<std::int16_t> samples(500 * 32);
  Block block = a.Read(std::span(samples), 500, 5s);
  ASSERT_EQ(block.rows, 500u);
  for (std::uint32_t frame : {0u, 1u, 499u}) {
    for (std::uint32_t input : {0u, 5u, 31u}) {
      EXPECT_EQ(static_cast<std::uint16_t>(samples[frame * 32 + input]), tavrosim::PanelSample(frame, input));
    }
  }
  EXPECT_EQ(ErrorOf([&] { a.SetRate(20000); }), "Sample rate cannot be updated while acquisition is running");
}

using FaultyDeviceTest = FaultedDeviceTest<&kFaultyDevice>;

TEST_F(FaultyDeviceTest, AnOversizeDatagramIsOneDatagramLostNotTheAcquisition) {
  control.AddDataFault("oversize stream=320 from=5 count=1");
  Device device = Device::Open(kFaultyDevice);
  Acquisition a(device, {"Headstage1/ai1-2"});
  a.Start();
  std::vector<std::int16_t> samples(20 * kRowsPerDatagram * 2);
  Block block = a.Read(std::span(samples), 20 * kRowsPerDatagram, 5s);
  ASSERT_EQ(block.rows, 20 * kRowsPerDatagram);
  EXPECT_EQ(a.FailedReceives(), 1u);
  // The system's text for "message too long" (Wine has none for it and gives its code).
  EXPECT_FALSE(a.LastReceiveFailure().empty());
  // The simulator's oversize datagram carried 794 samples (1600 bytes).
  EXPECT_EQ(block.filled, (std::vector<FilledRange>{{0, 320, 5 * kRowsPerDatagram, 794}}));
  EXPECT_EQ(a.DatagramsLost(), 1u);
  EXPECT_EQ(a.Status(0).datagramsLost, 1u);
  ExpectSentSamples(a, samples, block);
}

// A reader is not held up by another thread's control exchange: while the device takes 1.5 s to
// answer a volume, the acquisition's rows keep coming and a read returns them at once.
TEST_F(FaultyDeviceTest, AControlExchangeOnAnotherThreadDoesNotHoldUpAReader) {
  Device device = Device::Open(kFaultyDevice);
  Acquisition a(device, {"Headstage1/ai1-4"});
  a.Start();
  control.SetReplyDelay(1500ms);
  control.ClearRequests();
  std::atomic<bool> answered{false};
  std::thread volume([&] {
    device.SetSpeakerVolume(0.5);
    answered = true;
  });
  ASSERT_TRUE(control.WaitForRequestCount(1, 5s)) << "the volume was never asked";
  std::vector<std::int16_t> samples(2500 * a.columns());
  Block block = a.Read(std::span(samples), 2500, 5s);
  const bool readFirst = !answered;
  volume.join();
  EXPECT_EQ(block.rows, 2500u);
  EXPECT_TRUE(readFirst) << "the read waited for the other thread's exchange";
  control.SetReplyDelay(0ms);
  ExpectSentSamples(a, samples, block);
}

TEST_F(FaultyDeviceTest, AStreamThatStaysSilentIsFilledOnceItLagsTwoSeconds) {
  control.AddDataFault("drop stream=322");
  Device device = Device::Open(kFaultyDevice);
  Acquisition a(device, {"Headstage1/ai1-2"});
  a.Start();
  std::vector<std::int16_t> samples(25000 * 2);
  Block block = a.Read(std::span(samples), 25000, 10s);
  ASSERT_EQ(block.rows, 25000u);
  EXPECT_EQ(block.filled, (std::vector<FilledRange>{{1, 322, 0, 25000}}));
  EXPECT_EQ(a.Status(1).buffers, 0u);
  EXPECT_EQ(a.Status(1).datagramsLost, (25000 + kRowsPerDatagram - 1) / kRowsPerDatagram);
  EXPECT_EQ(a.DatagramsLost(), a.Status(1).datagramsLost);
  a.Stop();
  // At the end of a recording the silent stream is filled up to where it should have come.
  a.FillTo(30000);
  Block rest = a.Read(std::span(samples), 5000, 0ms);
  EXPECT_EQ(rest.rows, 5000u);
  ExpectSentSamples(a, samples, rest);
}

// Every filled range of `block` stands for whole datagrams lost: it begins and ends where a
// datagram does (or where the block does).
void ExpectWholeDatagramsFilled(const Block& block) {
  const std::uint64_t rowZeroTimestamp = block.timestamp - block.firstRow;
  for (const FilledRange& f : block.filled) {
    const std::uint64_t end = f.firstRow + f.rows;
    EXPECT_TRUE(f.firstRow == block.firstRow || (rowZeroTimestamp + f.firstRow) % kRowsPerDatagram == 0) << testing::PrintToString(f);
    EXPECT_TRUE(end == block.firstRow + block.rows || (rowZeroTimestamp + end) % kRowsPerDatagram == 0) << testing::PrintToString(f);
  }
}

// The loss figures of an acquisition read by blocks agree with each other and with the blocks:
// every stream's rows are whole datagrams, delivered or filled, none dropped; its filled rows
// are at least those its blocks showed (a gap past the rows read counts once it is filled), its
// delivered rows at least the rest of the rows read; the total is the streams' sum.
void ExpectLossAccounted(const Acquisition& a, const std::vector<std::uint64_t>& filledInBlocks, std::uint64_t rowsRead) {
  std::uint64_t lost = 0;
  for (std::size_t s = 0; s < a.streams().size(); ++s) {
    const tavro::StreamStatus status = a.Status(s);
    SCOPED_TRACE(testing::Message() << "stream " << status.id);
    EXPECT_EQ(status.rowsDropped, 0u);
    EXPECT_EQ(status.rowsDelivered, status.buffers * kRowsPerDatagram);
    EXPECT_EQ(status.rowsFilled, status.datagramsLost * kRowsPerDatagram);
    EXPECT_GE(status.rowsFilled, filledInBlocks[s]);
    EXPECT_GE(status.rowsDelivered, rowsRead - filledInBlocks[s]);
    lost += status.datagramsLost;
  }
  EXPECT_EQ(a.DatagramsLost(), lost);
  EXPECT_EQ(a.FailedReceives(), 0u);
}

// Two threads read two acquisitions of one device at once, each getting exactly its own samples
// as they come, each sleeping while it waits. A loaded machine may lose datagrams in the socket
// before the component receives them, Wine's receive path above all: each lost one is filled in
// its place and counted alike by every figure. Natively nothing is lost at this pace.
TEST(AcquisitionThreads, TwoThreadsReadTwoAcquisitionsOfOneDevice) {
  Device device = Device::Open(kThreadsDevice);
  Acquisition headstage(device, {"Headstage1/ai1-8"});
  Acquisition ports(device, {"PanelDigitalIO"});
  const double cpuBefore = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  headstage.Start();
  ports.Start();
  auto read = [](Acquisition& a) {
    constexpr std::uint64_t kRows = 5000;
    constexpr int kRounds = 4;
    std::vector<std::uint16_t> samples(kRows * a.columns());
    std::vector<std::uint64_t> filledRows(a.streams().size(), 0);
    for (int round = 0; round < kRounds; ++round) {
      Block block = a.Read(std::span(samples), kRows, 10s);
      EXPECT_EQ(block.rows, kRows);
      ExpectSentSamples(a, samples, block);
      ExpectWholeDatagramsFilled(block);
      for (const FilledRange& f : block.filled) filledRows[f.stream] += f.rows;
    }
    ExpectLossAccounted(a, filledRows, kRounds * kRows);
  };
  std::thread other([&] { read(ports); });
  read(headstage);
  other.join();
#ifndef _WIN32
  EXPECT_EQ(headstage.DatagramsLost() + ports.DatagramsLost(), 0u);
#endif
  // 0.8 s of data. A reader that spins while the other thread routes uses a whole processor.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5 * 2 * wall) << "wall " << wall << " s";
}

}  // namespace
}  // namespace tavrotest
