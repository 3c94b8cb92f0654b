/*
 * Checks the state and figures ChannelMonitor derives from samples, and the text and JSON rendered
 * from a snapshot. The monitor tests pass samples to Add and read them back with Take, which also
 * closes the period. The view test fills a MonitorSnapshot by hand and so needs no monitor.
 */
#include "channel_monitor.h"

#include <gtest/gtest.h>

#include "monitor_view.h"

namespace tavrotool {
namespace {

TEST(ChannelMonitor, MarksSilentFlatAndSaturatedChannels) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> samples;
    bool unsignedSamples;
    const char* state;
  };
  std::vector<std::int16_t> railed(200, 5);
  railed[7] = railed[8] = 32767;  // 1 % at the top of the range
  std::vector<std::int16_t> almost(201, 5);
  almost[7] = 32767;  // under 1 %
  const Case cases[] = {
      {"nothing arrived", {}, false, "silent"},
      {"one value", {7, 7, 7, 7}, false, "flat"},
      {"at the rails", railed, false, "saturated"},
      {"a single peak", almost, false, "ok"},
      {"unsigned full scale", {-1, -1, 0, 0}, true, "ok"},
  };
  // The last case reads -1 as 65535 when unsigned, so half its samples sit at the top and half at
  // 0, yet the state stays ok.
  for (const Case& c : cases) {
    ChannelMonitor monitor({"x"}, c.unsignedSamples);
    monitor.Add(0, c.samples.data(), c.samples.size());
    EXPECT_EQ(monitor.Take().at(0).state, c.state) << c.what;
  }
}

TEST(ChannelMonitor, FiguresCoverOnePeriodOfOneColumnOfInterleavedRows) {
  ChannelMonitor monitor({"a", "b"}, false, 3);
  const std::int16_t rows[] = {3, 100, -4, 100, 3, 100, -4, 100};  // column a: 3, -4, 3, -4
  monitor.Add(0, rows, 4, 2);
  std::vector<ChannelFigures> first = monitor.Take();
  EXPECT_EQ(first[0].samples, 4u);
  // The mean square is (9 + 16 + 9 + 16) / 4 = 12.5, whose root is 3.5355.
  EXPECT_NEAR(first[0].rms, 3.5355, 1e-3);
  EXPECT_EQ(first[0].minimum, -4);
  EXPECT_EQ(first[0].maximum, 3);
  EXPECT_EQ(first[0].last, -4);
  EXPECT_EQ(first[1].samples, 0u) << "only the column given";

  // Three empty periods push the first period's 3.5355 out of a history of length 3.
  for (int period = 0; period < 3; ++period) monitor.Take();
  std::vector<ChannelFigures> later = monitor.Take();
  EXPECT_EQ(later[0].state, "silent") << "a new period starts empty";
  EXPECT_EQ(later[0].history, (std::vector<double>{0, 0, 0})) << "the latest periods only";
}

TEST(MonitorView, FitsTheTerminalAndCountsWhatItLeavesOut) {
  MonitorSnapshot s;
  s.host = "lab";
  s.periodSeconds = 0.5;
  for (int i = 0; i < 10; ++i) {
    s.channels.push_back({.name = "Headstage1/ai" + std::to_string(i + 1), .samples = 12500, .rms = 100, .minimum = -5,
                          .maximum = 5, .last = 1, .state = "ok", .history = {100}});
  }
  s.channels[3].state = "silent";
  s.channels[3].samples = 0;
  std::vector<std::string> all = RenderMonitor(s, 40);
  ASSERT_EQ(all.size(), 12u);
  EXPECT_NE(all[0].find("25000 Hz received"), std::string::npos) << all[0];
  EXPECT_NE(all[5].find("<< SILENT"), std::string::npos) << all[5];
  std::vector<std::string> some = RenderMonitor(s, 8);
  // Two heading lines, five channels and the note about the other five.
  ASSERT_EQ(some.size(), 8u);
  EXPECT_NE(some.back().find("5 more channels"), std::string::npos) << some.back();
  // The silent channel's rms field still holds 100, but the JSON must give null.
  EXPECT_EQ(MonitorJson(s)["channels"][3]["rms"], nullptr);
}

}  // namespace
}  // namespace tavrotool
