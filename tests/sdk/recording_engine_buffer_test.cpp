// RecordingEngine as the buffer of a live reader: what is given up when the reader falls further
// behind than the capacity, rows skipped as overrun, rows placed as they are, the newest rows
// copied again, and fills that take no memory.
#include "tavro/recording_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace tavro {

void PrintTo(const OverrunRange& r, std::ostream* os) { *os << "{from " << r.firstRow << ", " << r.rows << "}"; }

namespace {

// Stream `stream`'s sample at row n (distinct per stream, never 0 in these tests' rows).
std::uint16_t RowSample(std::uint16_t stream, std::uint64_t n) { return static_cast<std::uint16_t>(stream * 1000 + 1 + n % 997); }

std::vector<std::uint8_t> RowPayload(std::uint16_t stream, std::uint64_t first, std::uint64_t rows) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t n = first; n < first + rows; ++n) {
    bytes.push_back(static_cast<std::uint8_t>(RowSample(stream, n) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(RowSample(stream, n) >> 8));
  }
  return bytes;
}

// Two one-column streams (ids 1 and 2) fed buffers of 100 rows, at most `capacity` rows held.
struct Buffered {
  explicit Buffered(std::uint64_t capacity) : engine({{1, 1}, {2, 1}}, Options(capacity)) {}
  static RecordingEngineOptions Options(std::uint64_t capacity) {
    RecordingEngineOptions options;
    options.capacityRows = capacity;
    return options;
  }
  void Feed(std::uint64_t firstRow, std::uint64_t rows, bool withSecond = true) {
    for (std::uint64_t r = firstRow; r < firstRow + rows; r += 100) {
      engine.Add(0, static_cast<std::uint32_t>(r), RowPayload(1, r, 100), static_cast<std::int64_t>(r));
      if (withSecond) engine.Add(1, static_cast<std::uint32_t>(r), RowPayload(2, r, 100), static_cast<std::int64_t>(r));
    }
  }
  // Takes `rows` rows and checks each: its streams' samples, or zeros in a range the block lists
  // as overrun (whole rows) or filled (its stream).
  BlockInfo TakeAndCheck(std::uint64_t rows) {
    std::vector<std::uint16_t> out(rows * 2);
    BlockInfo info = engine.Take(out, rows);
    for (std::uint64_t r = 0; r < info.rows; ++r) {
      const std::uint64_t row = info.firstRow + r;
      bool overrun = false;
      for (const OverrunRange& o : info.overrun) overrun |= row >= o.firstRow && row < o.firstRow + o.rows;
      for (std::size_t c = 0; c < 2; ++c) {
        bool filled = overrun;
        for (const FilledRange& f : info.filled) filled |= f.stream == c && row >= f.firstRow && row < f.firstRow + f.rows;
        const std::uint16_t expected = filled ? 0 : RowSample(static_cast<std::uint16_t>(c + 1), row);
        if (out[r * 2 + c] != expected) {
          ADD_FAILURE() << "row " << row << " column " << c << ": " << out[r * 2 + c] << ", expected " << expected;
          return info;
        }
      }
    }
    return info;
  }
  RecordingEngine engine;
};

TEST(RecordingEngineBuffer, AReaderFurtherBehindThanTheCapacityGetsZerosWhereTheOldestRowsWereGivenUp) {
  Buffered b(1000);
  b.Feed(0, 3000);  // 3000 rows ready, 1000 held: rows 0 to 1999 given up as room was needed
  EXPECT_EQ(b.engine.RowsReady(), 3000u) << "rows given up are still read, as zeros";
  EXPECT_LE(b.engine.RowsHeld(), 1000u);
  EXPECT_EQ(b.engine.RowsOverrun(), 2000u);
  EXPECT_EQ(b.engine.Overruns(), (std::vector<OverrunRange>{{0, 2000}}));
  EXPECT_EQ(b.engine.DatagramsLost(), 0u) << "the device lost nothing";

  BlockInfo first = b.TakeAndCheck(1500);
  EXPECT_EQ(first.overrun, (std::vector<OverrunRange>{{0, 1500}}));
  BlockInfo second = b.TakeAndCheck(1500);
  EXPECT_EQ(second.firstRow, 1500u);
  EXPECT_EQ(second.overrun, (std::vector<OverrunRange>{{1500, 500}}));
  EXPECT_EQ(second.timestamp, 1500u) << "rows keep their time line";

  // Caught up: nothing more is given up, and the rows after it are whole.
  b.Feed(3000, 800);
  EXPECT_TRUE(b.TakeAndCheck(800).overrun.empty());
  EXPECT_EQ(b.engine.RowsOverrun(), 2000u);
}

TEST(RecordingEngineBuffer, RowsFilledForLossAndThenGivenUpAreListedOnlyAsOverrun) {
  Buffered b(500);
  b.Feed(0, 200);
  b.engine.Add(0, 300, RowPayload(1, 300, 100));  // stream 1 lost rows 200 to 299
  b.engine.Add(1, 200, RowPayload(2, 200, 200));
  b.Feed(400, 1000);
  BlockInfo block = b.TakeAndCheck(1400);
  ASSERT_FALSE(block.overrun.empty());
  for (const FilledRange& f : block.filled) EXPECT_GE(f.firstRow, block.overrun.back().firstRow + block.overrun.back().rows);
  EXPECT_EQ(b.engine.DatagramsLost(), 1u) << "what the device lost stays counted";
}

TEST(RecordingEngineBuffer, SkippedRowsAreOverrunZerosThatTakeNoRoom) {
  RecordingEngine engine({{1, 1}, {2, 2}});
  engine.Begin(5000, 77);
  const std::vector<std::uint16_t> rows = {11, 21, 22, 12, 23, 24, 13, 25, 26};  // 3 rows of 1 + 2 columns
  engine.PlaceRows(0, 0, rows.data(), 3, 3, 77);
  engine.PlaceRows(1, 0, rows.data() + 1, 3, 3, 77);
  engine.SkipTo(1000000);
  engine.PlaceRows(0, 1000000, rows.data(), 3, 3);
  engine.PlaceRows(1, 1000000, rows.data() + 1, 3, 3);
  EXPECT_EQ(engine.RowsReady(), 1000003u);
  EXPECT_LT(engine.RowsHeld(), 100u);
  EXPECT_EQ(engine.Overruns(), (std::vector<OverrunRange>{{3, 999997}}));
  EXPECT_EQ(engine.DatagramsLost(), 0u);

  std::vector<std::uint16_t> out(1000003 * 3, 0xFFFF);
  BlockInfo block = engine.Take(out, 1000003);
  EXPECT_EQ(block.timestamp, 5000u);
  EXPECT_EQ(block.arrival, 77) << "the arrival that made row 0 ready";
  EXPECT_EQ(engine.firstArrival(), 77);
  EXPECT_EQ(block.overrun, (std::vector<OverrunRange>{{3, 999997}}));
  EXPECT_TRUE(block.filled.empty());
  EXPECT_EQ(std::vector<std::uint16_t>(out.begin(), out.begin() + 9), rows);
  EXPECT_EQ(std::vector<std::uint16_t>(out.end() - 9, out.end()), rows);
  EXPECT_EQ(out[3 * 500000 + 1], 0u);
}

TEST(RecordingEngineBuffer, PlacedRowsKeepTheirOrderAcrossTheRingsEnd) {
  // Rows of a one-column and a two-column stream side by side, as a hub's message holds them,
  // placed and taken 5,000 at a time: the second placement runs past the end of the streams'
  // rings (8,192 rows at first) and goes on at their start.
  RecordingEngine engine({{1, 1}, {2, 2}});
  constexpr std::uint64_t kRows = 5000;
  std::vector<std::uint16_t> rows(kRows * 3), out(kRows * 3);
  for (std::uint64_t first = 0; first < 3 * kRows; first += kRows) {
    for (std::uint64_t r = 0; r < kRows; ++r) {
      for (std::uint16_t c = 0; c < 3; ++c) rows[r * 3 + c] = RowSample(c, first + r);
    }
    engine.PlaceRows(0, first, rows.data(), 3, kRows);
    engine.PlaceRows(1, first, rows.data() + 1, 3, kRows);
    ASSERT_EQ(engine.Take(out, kRows).rows, kRows);
    ASSERT_EQ(out, rows) << "rows from " << first;
  }
}

TEST(RecordingEngineBuffer, PlacedRowsAfterAGapFillItAsLostData) {
  RecordingEngine engine({{1, 1}});
  const std::vector<std::uint16_t> samples = {1, 2, 3, 4};
  engine.PlaceRows(0, 0, samples.data(), 1, 2);
  engine.PlaceRows(0, 10, samples.data() + 2, 1, 2);
  engine.PlaceRows(0, 11, samples.data(), 1, 1);  // overlaps what the stream has: dropped
  std::vector<std::uint16_t> out(12);
  BlockInfo block = engine.Take(out, 12);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4}));
  EXPECT_EQ(block.filled, (std::vector<FilledRange>{{0, 1, 2, 8}}));
  EXPECT_EQ(engine.figures(0).rowsDropped, 1u);
}

TEST(RecordingEngineBuffer, LatestCopiesTheNewestRowsTakenOrNotWithoutTakingThem) {
  Buffered b(10000);
  b.Feed(0, 1000);
  std::vector<std::uint16_t> newest(300 * 2);
  BlockInfo peek = b.engine.Latest(newest, 300);
  EXPECT_EQ(peek.firstRow, 700u);
  EXPECT_EQ(newest[0], RowSample(1, 700));
  EXPECT_EQ(b.engine.RowsReady(), 1000u) << "nothing was taken";

  b.engine.Retain(300);
  b.TakeAndCheck(1000);
  b.Feed(1000, 100);
  peek = b.engine.Latest(newest, 300);
  EXPECT_EQ(peek.rows, 300u) << "rows read are kept for Latest";
  EXPECT_EQ(peek.firstRow, 800u);
  EXPECT_EQ(newest[599], RowSample(2, 1099));

  std::vector<std::uint16_t> small(2);
  EXPECT_THROW(b.engine.Latest(small, 2000), std::length_error);
}

TEST(RecordingEngineBuffer, FillingToTheFarEndTakesNoMemory) {
  Buffered b(1000);
  b.Feed(0, 100);
  const std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
  b.engine.FillTo(end);
  EXPECT_EQ(b.engine.RowsReady(), end);
  EXPECT_LT(b.engine.RowsHeld(), 1000u);
  std::vector<std::uint16_t> out(200 * 2);
  BlockInfo block = b.engine.Take(out, 200);
  EXPECT_EQ(block.rows, 200u);
  EXPECT_EQ(out[150 * 2], 0u);
  EXPECT_EQ(block.filled.size(), 2u);
}

}  // namespace
}  // namespace tavro
