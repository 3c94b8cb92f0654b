// The loss figures of a block-read acquisition agree with each other and with the simulator,
// whatever the device does to one stream: each stream's count is the datagrams whose samples were
// filled, the total is their sum, and where the component lets every later datagram through they
// equal what the simulator dropped.
//
// The simulator blasts a fixed budget of small datagrams (8 samples each) on two streams, all of
// which fit the session's receive buffers, so that nothing is lost but what the fault takes.
#include <gtest/gtest.h>

#include <chrono>

#include "sdk_test_support.h"
#include "support/simulator_control.h"
#include "tavro/acquisition.h"

namespace tavrotest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kRowsPerDatagram = 8;
constexpr std::uint64_t kDatagramsPerStream = 2000;
constexpr std::uint64_t kRows = kRowsPerDatagram * kDatagramsPerStream;
// The simulator's first stream of the acquisition, the one the faults hit.
constexpr const char* kFaulty = "stream=320";

struct LossCase {
  const char* name;
  std::vector<std::string> faults;  // management "data-fault" texts; "drop-probability P SEED" too
  // Datagrams of stream 320 whose samples are lost; -1: as many as the simulator dropped.
  std::int64_t lost;
  bool wholeDatagrams = true;  // every loss is of whole datagrams (not a truncated one's rest)
  // Datagrams of stream 320 refused as repeated or old, whose rows count as dropped.
  std::uint64_t refused = 0;
};

class LossTable : public testing::TestWithParam<LossCase> {
 protected:
  void SetUp() override {
    control.Reset();
    control.SetSamplesPerDatagram(StreamKind::Headstage, kRowsPerDatagram);
    control.SetBlast(2 * kDatagramsPerStream);
  }
  void TearDown() override { control.Reset(); }
  SimulatorControl control{kLossDevice};
};

TEST_P(LossTable, FiguresAgreeWithEachOtherAndWithTheSimulator) {
  const LossCase& c = GetParam();
  for (const std::string& fault : c.faults) {
    if (fault.rfind("drop-probability", 0) == 0) {
      control.Command(fault);
    } else {
      control.AddDataFault(fault);
    }
  }
  tavro::Device device = tavro::Device::Open(kLossDevice);
  tavro::Acquisition a(device, {"Headstage1/ai1-2"});
  a.Start();
  std::vector<std::int16_t> samples(kRows * 2);
  // Everything the simulator sends arrives within the first read; a stream the component blocks
  // is filled up to the end afterwards, as at the end of a recording.
  tavro::Block first = a.Read(std::span(samples), kRows, 2s);
  a.Stop();
  a.FillTo(kRows);
  tavro::Block rest = a.Read(std::span(samples), kRows - first.rows, 0ms);
  ASSERT_EQ(first.rows + rest.rows, kRows);

  std::uint64_t filledRows[2] = {0, 0};
  for (const tavro::Block* block : {&first, &rest}) {
    for (const tavro::FilledRange& range : block->filled) filledRows[range.stream] += range.rows;
  }
  std::uint64_t sum = 0;
  for (std::size_t s = 0; s < 2; ++s) {
    const tavro::StreamStatus status = a.Status(s);
    EXPECT_EQ(status.rowsFilled, filledRows[s]) << "stream " << s;
    if (c.wholeDatagrams) {
      EXPECT_EQ(status.datagramsLost * kRowsPerDatagram, filledRows[s]) << "stream " << s;
    }
    sum += status.datagramsLost;
  }
  EXPECT_EQ(a.DatagramsLost(), sum);
  const std::uint64_t dropped = control.State().streams[static_cast<int>(StreamKind::Headstage)].dropped;
  if (c.lost < 0) {
    EXPECT_EQ(a.DatagramsLost(), dropped);
    EXPECT_GT(dropped, 0u);
  } else {
    EXPECT_EQ(a.Status(0).datagramsLost, static_cast<std::uint64_t>(c.lost));
    EXPECT_EQ(a.Status(1).datagramsLost, 0u);
  }
  EXPECT_EQ(a.Status(0).rowsDropped, c.refused * kRowsPerDatagram);
  EXPECT_EQ(a.Status(1).rowsDropped, 0u);
}

std::string Fault(const std::string& kind, const std::string& rest) {
  return kind + " " + kFaulty + (rest.empty() ? "" : " " + rest);
}

INSTANTIATE_TEST_SUITE_P(
    SimulatorFaults, LossTable,
    testing::Values(
        LossCase{"nothing", {}, 0}, LossCase{"drop", {Fault("drop", "from=100 count=1")}, -1},
        LossCase{"drops", {Fault("drop", "from=100 count=3"), Fault("drop", "from=500 count=1")}, -1},
        LossCase{"burst_399", {Fault("drop", "from=100 count=399")}, -1},
        // A gap of 400 or more makes the component refuse the next datagram and take up the
        // stream again with the one after it: one datagram more than the simulator dropped, or
        // the rest of this recording when the burst outlasts it.
        LossCase{"burst_400", {Fault("drop", "from=100 count=400")}, 401, true, 1},
        LossCase{"burst_5000", {Fault("drop", "from=100 count=5000")}, kDatagramsPerStream - 100},
        LossCase{"duplicate", {Fault("duplicate", "from=100 count=1")}, 0, true, 1},
        LossCase{"swap", {Fault("swap", "from=100 count=1")}, 1, true, 1},  // the late one is refused as old
        LossCase{"truncate_to_header", {Fault("truncate", "from=100 count=1")}, 1},
        LossCase{"truncate_half", {Fault("truncate", "from=100 count=1 value=20")}, 1, false},
        // Sequence numbers that restart at 0: 50 behind, they read as old until they reach where
        // the stream left off; 1000 behind, the component takes the stream up again at once.
        LossCase{"restart_at_50", {Fault("restart-sequence", "from=50 count=1")}, 50, true, 50},
        LossCase{"restart_at_1000", {Fault("restart-sequence", "from=1000 count=1")}, 1, true, 1},
        LossCase{"random_1_percent", {"drop-probability 0.01 7"}, -1}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrotest
