// tavro::Acquisition as a live reader against simulated devices: reading in the background
// while the program pauses, what a pause longer than the buffer gives up, reads that take what
// is there, the newest rows, a device that stops sending, waits of any length, two readers of
// one acquisition, and moved-from handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "sdk_test_support.h"
#include "support/simulator_control.h"
#include "support/test_clock.h"
#include "tavro/acquisition.h"

namespace tavrotest {
namespace {

using namespace std::chrono_literals;
using tavro::Acquisition;
using tavro::Block;
using tavro::Device;

// A 64-channel headstage in slot 1 and a microcontroller headstage (640 channels) in slot 2.
const std::string kLiveDevice = TestAddress(80, 6);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
// Instrumented, or under Wine (whose receive path takes a few thousand datagrams a second), the
// reader cannot take 640 channels' 21,500 datagrams a second in real time.
constexpr const char* kWideChannels = "Headstage2/ai1-64";
#else
constexpr const char* kWideChannels = "Headstage2/ai1-640";
#endif

std::uint64_t Rows(std::chrono::milliseconds time) { return static_cast<std::uint64_t>(time.count()) * 25; }

// The rows of `block`: each sample what the simulator sent under the row's time stamp, or zero
// in a range the block lists (filled for its stream, overrun for every column). Returns the
// rows found zero for overrun.
std::uint64_t ExpectSentOrListed(const Acquisition& a, const std::vector<std::int16_t>& samples, const Block& block) {
  const std::size_t columns = a.columns();
  std::size_t wrong = 0;
  std::uint64_t overrunRows = 0;
  for (std::uint64_t r = 0; r < block.rows; ++r) {
    const std::uint64_t row = block.firstRow + r;
    bool overrun = false;
    for (const tavro::OverrunRange& o : block.overrun) overrun |= row >= o.firstRow && row < o.firstRow + o.rows;
    overrunRows += overrun;
    for (std::size_t c = 0; c < columns; ++c) {
      bool filled = overrun;
      for (const tavro::FilledRange& f : block.filled) filled |= f.stream == c && row >= f.firstRow && row < f.firstRow + f.rows;
      const std::int16_t expected = filled ? 0 : SentSample(a.streams()[c].id, block.timestamp + r);
      if (samples[r * columns + c] != expected && wrong++ < 5) {
        ADD_FAILURE() << "row " << row << " column " << c << ": " << samples[r * columns + c] << ", expected " << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  return overrunRows;
}

TEST(AcquisitionLive, APauseShorterThanTheBufferLosesNothing) {
  Device device = Device::Open(kLiveDevice);
  Acquisition a(device, {kWideChannels});
  a.SetBufferSeconds(5);
  EXPECT_EQ(a.bufferSeconds(), 5);
  a.Start();
  std::this_thread::sleep_for(2s);  // the program does something else
  EXPECT_GT(a.Available(), Rows(1000ms));
  std::vector<std::int16_t> samples(Rows(2500ms) * a.columns());
  Block block = a.Read(std::span(samples), Rows(2500ms), 10s);
  ASSERT_EQ(block.rows, Rows(2500ms));
  EXPECT_EQ(ExpectSentOrListed(a, samples, block), 0u);
  EXPECT_TRUE(block.overrun.empty());
  EXPECT_EQ(a.RowsOverrun(), 0u);
#ifndef _WIN32
  EXPECT_TRUE(block.filled.empty());
  EXPECT_EQ(a.DatagramsLost(), 0u);
#endif
}

TEST(AcquisitionLive, APauseLongerThanTheBufferGivesZerosExactlyWhereTheOverrunSays) {
  Device device = Device::Open(kLiveDevice);
  Acquisition a(device, {"Headstage1/ai1-64"});
  a.SetBufferSeconds(1);
  a.Start();
  std::this_thread::sleep_for(3s);
  std::vector<std::int16_t> samples(Rows(4000ms) * a.columns());
  std::uint64_t zeros = 0;
  std::uint64_t listed = 0;
  std::uint64_t read = 0;
  while (read < Rows(4000ms)) {
    Block block = a.Read(std::span(samples), Rows(4000ms) - read, 10s);
    ASSERT_GT(block.rows, 0u);
    EXPECT_EQ(block.firstRow, read);
    zeros += ExpectSentOrListed(a, samples, block);
    listed += block.overrunRows();
    read += block.rows;
  }
  // About two of the three seconds were given up, from row 0 on; later rows on their time line.
  EXPECT_EQ(zeros, listed);
  EXPECT_EQ(a.RowsOverrun(), listed);
  EXPECT_GT(listed, Rows(1500ms));
  ASSERT_FALSE(a.Overruns().empty());
  EXPECT_EQ(a.Overruns().front().firstRow, 0u);
#ifndef _WIN32
  // Wine's receive path may drop a few datagrams of a loaded machine (filled and listed above).
  EXPECT_EQ(a.DatagramsLost(), 0u) << "the device lost nothing: the reader gave rows up";
#endif
}

TEST(AcquisitionLive, ReadsTakeWhatIsThereAndLatestCopiesTheNewestRows) {
  Device device = Device::Open(kLiveDevice);
  Acquisition a(device, {"Headstage1/ai1-4"});
  std::vector<std::int16_t> samples(Rows(1000ms) * 4);
  EXPECT_EQ(a.Read(std::span(samples), 10, 10s).rows, 0u) << "an idle acquisition returns at once";
  const auto before = std::chrono::system_clock::now();
  a.Start();
  EXPECT_GT(a.WaitAvailable(Rows(200ms), 10s), Rows(200ms) - 1);
  const auto asked = std::chrono::steady_clock::now();
  Block all = a.Read(std::span(samples), Rows(1000ms), 0ms);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "a read of 0 ms takes what is there";
  EXPECT_GE(all.rows, Rows(200ms));
  EXPECT_LT(all.rows, Rows(1000ms));
  EXPECT_EQ(all.firstRow, 0u);
  EXPECT_GE(all.arrival, before);
  EXPECT_LE(all.arrival, std::chrono::system_clock::now());
  ExpectSentOrListed(a, samples, all);

  std::vector<std::int16_t> newest(100 * 4);
  a.WaitAvailable(Rows(100ms), 10s);
  Block latest = a.Latest(std::span(newest), 100);
  EXPECT_EQ(latest.rows, 100u);
  ExpectSentOrListed(a, newest, latest);
  const std::uint64_t there = a.Available();
  EXPECT_GE(there, 100u) << "Latest takes nothing";
  Block next = a.Read(std::span(samples), 1, 0ms);
  EXPECT_EQ(next.firstRow, all.rows) << "reads go on where the last ended";
  EXPECT_EQ(next.timestamp, all.timestamp + all.rows);
  std::vector<std::int16_t> small(3);
  EXPECT_THROW(a.Latest(std::span(small), 1), tavro::InvalidArgument);
  EXPECT_THROW(a.Read(std::span(small), 1, 0ms), tavro::InvalidArgument);
  a.Stop();
}

TEST(AcquisitionLive, WaitsOfAnyLengthAreHonoured) {
  Device device = Device::Open(kLiveDevice);
  Acquisition a(device, {"Headstage1/ai1"});
  a.Start();
  std::vector<std::int16_t> samples(1000);
  for (auto timeout : {std::chrono::milliseconds::max(), std::chrono::milliseconds(std::numeric_limits<std::int64_t>::max() / 2),
                       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365 * 200))}) {
    EXPECT_EQ(a.Read(std::span(samples), 1000, timeout).rows, 1000u) << timeout.count();
  }
  a.Read(std::span(samples), 1000, -5ms);  // a negative wait is no wait: it returns
  a.Stop();
  // Past the furthest row that came, filling takes no memory, however far.
  a.FillTo(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(a.Read(std::span(samples), 1000, 0ms).rows, 1000u);
}

TEST(AcquisitionLive, TwoThreadsReadingOneAcquisitionEachTakeWholeConsecutiveBlocks) {
  Device device = Device::Open(kLiveDevice);
  Acquisition a(device, {"Headstage1/ai1-2"});
  a.Start();
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;  // (first row, rows)
  auto read = [&] {
    std::vector<std::int16_t> samples(777 * 2);
    for (int i = 0; i < 20; ++i) {
      Block block = a.Read(std::span(samples), 777, 10s);
      EXPECT_EQ(block.rows, 777u);
      ExpectSentOrListed(a, samples, block);
      std::lock_guard<std::mutex> hold(lock);
      blocks.emplace_back(block.firstRow, block.rows);
    }
  };
  std::thread other(read);
  read();
  other.join();
  std::sort(blocks.begin(), blocks.end());
  std::uint64_t next = 0;
  for (const auto& [first, rows] : blocks) {
    EXPECT_EQ(first, next);
    next = first + rows;
  }
  EXPECT_EQ(next, 40u * 777);
}

TEST(AcquisitionLive, MovedFromHandlesRefuseEveryCall) {
  Device device = Device::Open(kLiveDevice);
  Device moved = std::move(device);
  EXPECT_EQ(ErrorOf([&] { (void)device.Serial(); }), "this tavro::Device was moved from and is not open");
  Acquisition a(moved, {"PanelDigitalIO/port1"});
  a.ReadBufferByBuffer();
  a.Start();
  std::optional<tavro::Buffer> buffer = a.NextBuffer(10s);
  ASSERT_TRUE(buffer);
  tavro::Buffer taken = std::move(*buffer);
  EXPECT_EQ(ErrorOf([&] { (void)buffer->timestamp(); }), "this tavro::Buffer was moved from and holds no buffer");
  EXPECT_FALSE(taken.samples().empty());
  Acquisition b = std::move(a);
  EXPECT_EQ(ErrorOf([&] { a.Stop(); }), "this tavro::Acquisition was moved from and has no channels");
  EXPECT_EQ(ErrorOf([&] { (void)a.columns(); }), "this tavro::Acquisition was moved from and has no channels");
  b.Stop();
}

using StoppingDeviceTest = FaultedDeviceTest<&kLiveDevice>;

// The simulator sends 40 datagrams of each stream (about 1.2 s) and then nothing: a read that
// waits without limit gets those rows, and the one after them raises DeviceLost.
TEST_F(StoppingDeviceTest, ADeviceThatStopsSendingEndsReadsWithDeviceLost) {
  TestClock clock(10);  // the 5 s of silence pass in half a second
  control.AddDataFault("drop from=40");
  Device device = Device::Open(kLiveDevice);
  Acquisition a(device, {"Headstage1/ai1-2"});
  a.Start();
  std::vector<std::int16_t> samples(Rows(10000ms) * 2);
  const auto began = std::chrono::steady_clock::now();
  Block last = a.Read(std::span(samples), Rows(10000ms), std::chrono::milliseconds::max());
  EXPECT_EQ(last.rows, 40u * 744) << "what had arrived comes first";
  ExpectSentOrListed(a, samples, last);
  EXPECT_TRUE(a.lost());
  try {
    a.Read(std::span(samples), 1, std::chrono::milliseconds::max());
    ADD_FAILURE() << "no DeviceLost";
  } catch (const tavro::DeviceLost& e) {
    EXPECT_EQ(std::string(e.what()), "no data from Tavro at " + kLiveDevice +
                                         " for 5 s while the acquisition ran: it stopped sending or its connection is broken");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_TRUE(a.running()) << "until it is stopped";
  a.Stop();
  EXPECT_FALSE(a.running());
}

}  // namespace
}  // namespace tavrotest
