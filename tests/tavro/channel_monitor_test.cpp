/*
 * Checks the figures gathered per channel over a period, and the text and JSON made from them. The
 * first two tests feed samples in through Add and read them back with Take, which also ends the
 * period, so the next one starts empty. The last test goes round ChannelMonitor and fills a
 * MonitorSnapshot by hand, which keeps layout checks apart from counting. Rendered output is
 * judged by line position: two status lines, a heading line, then one line for each channel shown.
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
  // Both sides of the saturation share are tried: 2 of 200 samples is exactly 1 % and counts, 1 of
  // 201 is about 0.5 % and does not. Read as unsigned, -1 is 65535, yet half the samples at that
  // top value still give "ok".
  const Case cases[] = {
      {"nothing arrived", {}, false, "silent"},
      {"one value", {7, 7, 7, 7}, false, "flat"},
      {"at the rails", railed, false, "saturated"},
      {"a single peak", almost, false, "ok"},
      {"unsigned full scale", {-1, -1, 0, 0}, true, "ok"},
  };
  for (const Case& c : cases) {
    ChannelMonitor monitor({"x"}, c.unsignedSamples);
    monitor.Add(0, c.samples.data(), c.samples.size());
    EXPECT_EQ(monitor.Take().at(0).state, c.state) << c.what;
  }
}

TEST(ChannelMonitor, FiguresCoverOnePeriodOfOneColumnOfInterleavedRows) {
  ChannelMonitor monitor({"a", "b"}, false, 3);
  const std::int16_t rows[] = {3, 100, -4, 100, 3, 100, -4, 100};  // column a: 3, -4, 3, -4
  // Four rows with a step of two values, so the 100s of column b are skipped.
  monitor.Add(0, rows, 4, 2);
  std::vector<ChannelFigures> first = monitor.Take();
  EXPECT_EQ(first[0].samples, 4u);
  // The mean is not taken out first: (9 + 16 + 9 + 16) / 4 = 12.5, whose root is 3.5355. Measured
  // about the mean of -0.5 it would be 3.5.
  EXPECT_NEAR(first[0].rms, 3.5355, 1e-3);
  EXPECT_EQ(first[0].minimum, -4);
  EXPECT_EQ(first[0].maximum, 3);
  EXPECT_EQ(first[0].last, -4);
  EXPECT_EQ(first[1].samples, 0u) << "only the column given";

  // With the Take after the loop, four empty periods follow the first, enough to push its 3.5355
  // out of a history of three.
  for (int period = 0; period < 3; ++period) monitor.Take();
  std::vector<ChannelFigures> later = monitor.Take();
  EXPECT_EQ(later[0].state, "silent") << "a new period starts empty";
  EXPECT_EQ(later[0].history, (std::vector<double>{0, 0, 0})) << "the latest periods only";
}

TEST(MonitorView, FitsTheFrameStatusFirstAndPagesTheChannels) {
  MonitorSnapshot s;
  s.host = "lab";
  s.periodSeconds = 0.5;
  s.datagramsLost = 7;
  for (int i = 0; i < 10; ++i) {
    s.channels.push_back({.name = "Headstage1/ai" + std::to_string(i + 1), .samples = 12500, .rms = 100, .minimum = -5,
                          .maximum = 5, .last = 1, .state = "ok", .history = {100}});
  }
  s.channels[3].state = "silent";
  s.channels[3].samples = 0;
  std::vector<std::string> all = RenderMonitor(s);
  ASSERT_EQ(all.size(), 13u) << "without a frame: every channel";
  EXPECT_NE(all[0].find("0 received, 7 lost"), std::string::npos) << all[0];
  EXPECT_NE(all[1].find("25000 Hz received"), std::string::npos) << all[1];
  EXPECT_NE(all[6].find("<< SILENT"), std::string::npos) << all[6];
  EXPECT_NE(all[2].find("RMS HISTORY"), std::string::npos) << "every column";

  struct Case {
    FrameSize frame;
    std::size_t page;
    std::size_t lines;
    const char* first;  // the first channel shown
    const char* keys;   // on the second status line
  };
  // Three lines are fixed, so 8 rows leave 5 channels a page and 4 rows leave one. Page 9 of a
  // two-page view falls back to the last page.
  const Case cases[] = {
      {{40, 200}, 0, 13, "Headstage1/ai1 ", "q or Ctrl-C leaves"},
      {{8, 200}, 0, 8, "Headstage1/ai1 ", "page 1/2, channels 1-5 of 10: n next, p back"},
      {{8, 200}, 1, 8, "Headstage1/ai6 ", "page 2/2, channels 6-10 of 10"},
      {{8, 200}, 9, 8, "Headstage1/ai6 ", "page 2/2"},
      {{4, 200}, 2, 4, "Headstage1/ai3 ", "page 3/10"},
      {{2, 200}, 0, 2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = RenderMonitor(s, c.frame, c.page);
    const std::string where = std::to_string(c.frame.rows) + " rows, page " + std::to_string(c.page);
    ASSERT_EQ(lines.size(), c.lines) << where;
    EXPECT_EQ(lines[0].rfind("tavro monitor lab", 0), 0u) << where << ": the status line first";
    if (!c.first) continue;
    // The blank that ends each expected name keeps "Headstage1/ai1 " from matching ai10.
    EXPECT_EQ(lines[3].rfind(c.first, 0), 0u) << where << ": " << lines[3];
    EXPECT_NE(lines[1].find(c.keys), std::string::npos) << where << ": " << lines[1];
    // Ten channels over the rows left, rounded up: 8 rows give 14 / 5 = 2 pages. The two-row case
    // must not get here, because the unsigned rows - 3 would wrap.
    EXPECT_EQ(MonitorPages(s, c.frame), (10 + c.frame.rows - 4) / (c.frame.rows - 3)) << where;
  }

  // Narrow frames drop the sparkline, then the level bar, then more; no line reaches the edge.
  for (std::size_t columns : {119, 100, 80, 60, 40, 20}) {
    std::vector<std::string> lines = RenderMonitor(s, FrameSize{20, columns});
    for (const std::string& line : lines) EXPECT_LT(line.size(), columns) << columns << ": " << line;
    EXPECT_NE(lines[6].find(columns > 40 ? "<< SILENT" : "Headstage1/ai4"), std::string::npos) << columns << ": " << lines[6];
  }
  EXPECT_EQ(RenderMonitor(s, FrameSize{20, 100})[2].find("RMS HISTORY"), std::string::npos);
  EXPECT_NE(RenderMonitor(s, FrameSize{20, 100})[2].find("LEVEL"), std::string::npos);
  // The snapshot still holds an rms of 100 for this channel, but without samples the JSON must
  // give null.
  EXPECT_EQ(MonitorJson(s)["channels"][3]["rms"], nullptr);
}

}  // namespace
}  // namespace tavrotool
