/*
 * Checks the reduction of sample rows to a minimum and maximum per screen column against a plain
 * scan of the raw rows. Rows go in through Add in uneven pieces, then Reduce is asked for a window
 * of columns, and the test works out by itself which whole buckets each column covers. Further
 * tests cover columns that are too old or still to come, and the memory taken. A column without
 * data is recognised by a minimum above its maximum.
 */
#include "view/trace_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tavrotool {
namespace {

// The rows a column shows, by the pyramid's own rule, worked out from the raw rows.
struct Expected {
  std::int32_t min = 0, max = 0;
  bool empty = true;
};

// Rows are interleaved by channel, and the range excludes its end. With unsigned samples the same
// 16 bits are read as 0 to 65535, so 0xFFFF is the largest value and not -1. A range without rows
// leaves empty set.
Expected FromRows(const std::vector<std::int16_t>& rows, std::size_t channels, std::size_t channel, bool unsignedSamples,
                  std::uint64_t from, std::uint64_t to) {
  Expected e;
  for (std::uint64_t r = from; r < to; ++r) {
    const std::int16_t raw = rows[r * channels + channel];
    const std::int32_t v = unsignedSamples ? static_cast<std::uint16_t>(raw) : raw;
    e.min = e.empty ? v : std::min(e.min, v);
    e.max = e.empty ? v : std::max(e.max, v);
    e.empty = false;
  }
  return e;
}

TEST(TracePyramid, EveryColumnOfAWindowHoldsTheExtremesOfItsRows) {
  // 4 channels over 20000 rows for views of up to 64 columns: buckets of 2, 8, 32 and 128 rows.
  constexpr std::size_t kChannels = 4, kColumns = 64;
  constexpr std::uint64_t kDepth = 20000;
  // The fixed seed makes samples and piece sizes the same in each run.
  std::mt19937 random(7);
  std::vector<std::int16_t> rows(50000 * kChannels);
  for (std::int16_t& s : rows) s = static_cast<std::int16_t>(random());
  struct Case {
    double span;
    std::uint64_t rowsAdded;
    bool unsignedSamples;
  };
  const Case cases[] = {
      {0.7, 3001, false},    // columns narrower than the finest bucket
      {2.0, 3000, false},    {5.3, 12345, true},  {31.9, 20000, false}, {33.0, 50000, false},
      {200.0, 50000, true},  {312.5, 49999, false},  // the whole depth in 64 columns
  };
  for (const Case& c : cases) {
    TracePyramid pyramid(kChannels, kDepth, kColumns, c.unsignedSamples);
    // In uneven pieces, as blocks arrive.
    for (std::uint64_t at = 0; at < c.rowsAdded;) {
      const std::uint64_t n = std::min<std::uint64_t>(c.rowsAdded - at, 1 + random() % 977);
      pyramid.Add(rows.data() + at * kChannels, n);
      at += n;
    }
    ASSERT_EQ(pyramid.rows(), c.rowsAdded);
    // The coarsest bucket not above the span, of those this shape has.
    std::uint64_t bucket = 2;
    // A span of 31.9 gives buckets of 8 and 33.0 gives 32; 0.7 stays at 2, the finest there is.
    for (std::uint64_t b : {8, 32, 128}) bucket = b <= c.span ? b : bucket;
    const std::uint64_t head = static_cast<std::uint64_t>(c.rowsAdded / c.span);
    // The window ends with the column the newest row falls in. For 49999 rows at 312.5 it starts
    // at column 96, row 30000, whose bucket begins at 29952: 20047 rows back, slightly more than
    // the depth asked for.
    const std::uint64_t first = head + 1 - kColumns;
    std::vector<Extremes> out(2 * kColumns);
    pyramid.Reduce(c.span, first, kColumns, 1, 2, out.data());
    for (std::size_t lane = 0; lane < 2; ++lane) {
      for (std::size_t i = 0; i < kColumns; ++i) {
        const double column = static_cast<double>(first + i);
        const auto start = static_cast<std::uint64_t>(std::floor(column * c.span));
        const auto end = static_cast<std::uint64_t>(std::floor((column + 1) * c.span));
        // Both ends round down to a bucket, so neighbouring columns meet without overlap, but a
        // column gets at least one bucket. At span 5.3, column 2266 covers rows 12009 to 12015 and
        // takes 12008 up to, not including, 12014.
        std::uint64_t from = start / bucket * bucket, to = std::max(end / bucket, start / bucket + 1) * bucket;
        // With 3001 rows at span 0.7, the last column would take rows 3000 and 3001; that bucket
        // is half full, so the end drops to 3000 and the column is empty.
        to = std::min(to, c.rowsAdded / bucket * bucket);  // whole buckets only
        const Expected e = FromRows(rows, kChannels, 1 + lane, c.unsignedSamples, from, to);
        const Extremes got = out[lane * kColumns + i];
        const std::int32_t min = c.unsignedSamples ? static_cast<std::uint16_t>(got.min) : got.min;
        const std::int32_t max = c.unsignedSamples ? static_cast<std::uint16_t>(got.max) : got.max;
        SCOPED_TRACE(testing::Message() << "span " << c.span << ", column " << i << ", lane " << lane);
        if (e.empty) {
          EXPECT_GT(min, max) << "no whole bucket: empty";
        } else {
          EXPECT_EQ(min, e.min);
          EXPECT_EQ(max, e.max);
        }
      }
    }
  }
}

TEST(TracePyramid, ColumnsBeyondItsDepthOrNotYetComeAreEmpty) {
  // After 5000 rows a depth of 1000 reaches back to about row 4000: column 450 starts at row 4500
  // and is held, while column 600 would start at row 6000.
  TracePyramid pyramid(1, 1000, 16, false);
  std::vector<std::int16_t> rows(5000, 9);
  pyramid.Add(rows.data(), rows.size());
  std::vector<Extremes> out(3);
  // Columns of 10 rows: 0 (long gone), 450 (held), 600 (to come).
  pyramid.Reduce(10, 0, 1, 0, 1, &out[0]);
  pyramid.Reduce(10, 450, 1, 0, 1, &out[1]);
  pyramid.Reduce(10, 600, 1, 0, 1, &out[2]);
  EXPECT_GT(out[0].min, out[0].max);
  EXPECT_EQ(out[1].min, 9);
  EXPECT_EQ(out[1].max, 9);
  EXPECT_GT(out[2].min, out[2].max);
}

TEST(TracePyramid, TenSecondsOf640ChannelsTakeAFifthOfTheirRows) {
  // Ten seconds and 2 % more: 255000 rows.
  const std::uint64_t depth = 25000 * 10 * 102 / 100;
  TracePyramid pyramid(640, depth, 2048, false);
  const double raw = 640.0 * depth * sizeof(std::int16_t);
  // No row has been added, so the size follows from the shape alone. The raw rows would take 326.4
  // MB, which puts the bound at about 72.5 MB.
  EXPECT_LT(pyramid.bytes(), raw / 4.5) << pyramid.bytes() << " bytes";
}

}  // namespace
}  // namespace tavrotool
