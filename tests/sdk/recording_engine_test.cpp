#include "tavro/recording_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tavro {

void PrintTo(const FilledRange& r, std::ostream* os) {
  *os << "{stream " << r.stream << " (" << r.streamId << "), from " << r.firstRow << ", " << r.rows << "}";
}

namespace {

// A stream's sample at stream index n, distinct per stream.
std::int16_t Value(std::uint16_t stream, std::uint32_t n) { return static_cast<std::int16_t>(stream * 1000 + (n % 997)); }

// Little-endian payload of `rows` rows of `columns` samples from stream index `first` on.
std::vector<std::uint8_t> Payload(std::uint16_t stream, std::uint32_t first, std::uint64_t rows, unsigned columns = 1) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t i = 0; i < rows * columns; ++i) {
    auto v = static_cast<std::uint16_t>(Value(stream, first + static_cast<std::uint32_t>(i)));
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return bytes;
}

// An engine whose stream at position i has identifier 1 + i, with everything taken out of it
// collected as one recording would write it.
struct Fixture {
  explicit Fixture(std::vector<StreamLayout> streams, RecordingEngineOptions options = {})
      : engine(std::move(streams), options) {}
  // A buffer of `rows` rows of stream position `index` at time stamp `t`, its values from `valueIndex`.
  void Add(std::size_t index, std::uint32_t t, std::uint64_t rows, std::uint32_t valueIndex, std::int64_t arrival = 0) {
    auto payload = Payload(engine.layout(index).id, valueIndex, rows, engine.layout(index).columns);
    engine.Add(index, t, payload, arrival);
  }
  void Add(std::size_t index, std::uint32_t t, std::uint64_t rows) { Add(index, t, rows, t); }
  // Takes what is ready in blocks of at most `blockRows`, merging the filled ranges of
  // consecutive blocks.
  void TakeAll(std::uint64_t blockRows = 1000) {
    while (engine.RowsReady() > 0) {
      std::vector<std::int16_t> block(blockRows * engine.columns());
      BlockInfo info = engine.Take(block, blockRows);
      EXPECT_EQ(info.firstRow, rows);
      rows += info.rows;
      values.insert(values.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(info.rows * engine.columns()));
      for (const FilledRange& range : info.filled) {
        EXPECT_GE(range.firstRow, info.firstRow);
        EXPECT_LE(range.firstRow + range.rows, info.firstRow + info.rows);
        bool merged = false;
        for (FilledRange& known : filled) {
          if (known.stream == range.stream && known.firstRow + known.rows == range.firstRow) {
            known.rows += range.rows;
            merged = true;
          }
        }
        if (!merged) filled.push_back(range);
      }
    }
  }
  std::vector<std::int16_t> Column(std::size_t column) const {
    std::vector<std::int16_t> out;
    for (std::size_t i = column; i < values.size(); i += engine.columns()) out.push_back(values[i]);
    return out;
  }
  RecordingEngine engine;
  std::uint64_t rows = 0;
  std::vector<std::int16_t> values;
  std::vector<FilledRange> filled;
};

std::vector<std::int16_t> Expected(std::uint16_t stream, std::uint32_t first, unsigned rows,
                                   std::vector<std::pair<unsigned, unsigned>> zeroed = {}) {
  std::vector<std::int16_t> out;
  for (unsigned r = 0; r < rows; ++r) out.push_back(Value(stream, first + r));
  for (auto [from, count] : zeroed) {
    for (unsigned r = from; r < from + count; ++r) out[r] = 0;
  }
  return out;
}

const std::vector<StreamLayout> kTwoStreams = {{1, 1}, {2, 1}};

TEST(RecordingEngine, InterleavesStreamsRowByRow) {
  Fixture f(kTwoStreams);
  f.Add(0, 0, 4);
  EXPECT_EQ(f.engine.RowsReady(), 0u) << "a row waits for every stream";
  f.Add(1, 0, 4);
  f.Add(0, 4, 4);
  f.Add(1, 4, 4);
  f.TakeAll(3);
  EXPECT_EQ(f.rows, 8u);
  EXPECT_EQ(f.values[0], Value(1, 0));
  EXPECT_EQ(f.values[1], Value(2, 0));
  EXPECT_EQ(f.Column(0), Expected(1, 0, 8));
  EXPECT_EQ(f.Column(1), Expected(2, 0, 8));
  EXPECT_TRUE(f.filled.empty());
  EXPECT_EQ(f.engine.DatagramsLost(), 0u);
}

TEST(RecordingEngine, ALostBufferIsFilledInPlaceAndLaterSamplesKeepTheirTime) {
  Fixture f(kTwoStreams);
  for (std::uint32_t t = 0; t < 24; t += 4) {
    if (t != 8) f.Add(0, t, 4);              // stream 1 loses the buffer at 8
    if (t != 12 && t != 16) f.Add(1, t, 4);  // stream 2 loses two in a row
  }
  f.TakeAll(5);  // blocks that cut the ranges
  EXPECT_EQ(f.rows, 24u);
  EXPECT_EQ(f.Column(0), Expected(1, 0, 24, {{8, 4}}));
  EXPECT_EQ(f.Column(1), Expected(2, 0, 24, {{12, 8}}));
  EXPECT_EQ(f.filled, (std::vector<FilledRange>{{0, 1, 8, 4}, {1, 2, 12, 8}}));
}

TEST(RecordingEngine, TimeStampsCarryAcrossTheirWrap) {
  Fixture f({{1, 1}});
  const std::uint32_t start = 0xFFFFFFF8u;
  for (std::uint32_t i = 0; i < 6; ++i) {
    if (i == 3) continue;  // lost, just after the wrap
    f.Add(0, start + i * 4, 4, i * 4);
  }
  f.TakeAll();
  EXPECT_EQ(f.rows, 24u);
  EXPECT_EQ(f.Column(0), Expected(1, 0, 24, {{12, 4}}));
  EXPECT_EQ(f.engine.firstTimestamp(), start);
  EXPECT_EQ(f.filled, (std::vector<FilledRange>{{0, 1, 12, 4}}));
}

TEST(RecordingEngine, PanelFramesAreRowsOfThirtyTwoCountedInSamples) {
  RecordingEngineOptions options;
  options.ticksPerRow = 32;
  Fixture f({{6400, 32}}, options);
  // Buffers of 2 frames; the time stamp counts every sample, so it advances by 64.
  for (std::uint32_t frame = 0; frame < 8; frame += 2) {
    if (frame != 4) f.Add(0, frame * 32, 2, frame * 32);
  }
  f.TakeAll();
  ASSERT_EQ(f.rows, 8u);
  EXPECT_EQ(f.values[3 * 32 + 5], Value(6400, 3 * 32 + 5));
  EXPECT_EQ(f.values[4 * 32], 0);
  EXPECT_EQ(f.values[6 * 32 + 31], Value(6400, 6 * 32 + 31));
  EXPECT_EQ(f.filled, (std::vector<FilledRange>{{0, 6400, 4, 2}}));
  EXPECT_EQ(f.engine.DatagramsLost(), 1u);
}

TEST(RecordingEngine, DropsRepeatsDataBeforeTheStartAndImplausibleJumps) {
  RecordingEngineOptions options;
  options.maxJumpRows = 100;
  Fixture f(kTwoStreams, options);
  f.Add(0, 8, 4);       // row 0 is time stamp 8
  f.Add(1, 4, 8);       // its first 4 rows lie before the start
  f.Add(0, 8, 4);       // a repeat
  f.Add(0, 10, 4);      // overlaps by 2
  f.Add(0, 100000, 4);  // far beyond any real loss
  f.Add(1, 12, 2);
  f.TakeAll();
  EXPECT_EQ(f.rows, 6u);
  EXPECT_EQ(f.Column(0), Expected(1, 8, 6));
  EXPECT_EQ(f.Column(1), Expected(2, 8, 6));
  EXPECT_EQ(f.engine.figures(0).rowsDropped, 4u + 2 + 4);
  EXPECT_EQ(f.engine.figures(1).rowsDropped, 4u);
  EXPECT_TRUE(f.filled.empty());
}

TEST(RecordingEngine, StopsAtTheLimitAndFillsOnlyWhenAsked) {
  RecordingEngineOptions options;
  options.rowLimit = 10;
  Fixture f(kTwoStreams, options);
  f.Add(0, 0, 8);
  f.Add(0, 8, 8);  // 6 rows beyond the limit
  f.Add(1, 0, 4);  // stream 2 then falls silent
  EXPECT_FALSE(f.engine.LimitReached());
  f.TakeAll();
  EXPECT_EQ(f.rows, 4u) << "only rows every stream reached";
  f.engine.FillTo(100);
  EXPECT_TRUE(f.engine.LimitReached());
  f.TakeAll();
  EXPECT_EQ(f.rows, 10u);
  EXPECT_EQ(f.Column(0), Expected(1, 0, 10));
  EXPECT_EQ(f.Column(1), Expected(2, 0, 10, {{4, 6}}));
  EXPECT_EQ(f.filled, (std::vector<FilledRange>{{1, 2, 4, 6}}));
  EXPECT_EQ(f.engine.figures(1).datagramsLost, 2u) << "6 rows of 4-row buffers";
}

TEST(RecordingEngine, ASilentStreamIsFilledOnceTheOthersRunTooFarAhead) {
  RecordingEngineOptions options;
  options.maxLagRows = 8;
  Fixture f(kTwoStreams, options);
  f.Add(1, 0, 2);
  for (std::uint32_t t = 0; t < 16; t += 4) f.Add(0, t, 4);
  // Stream 2 stopped at 2; stream 1 reached 16, so stream 2 is filled up to 16 - 8.
  EXPECT_EQ(f.engine.RowsReady(), 8u);
  f.Add(1, 8, 8);  // stream 2 comes back
  f.TakeAll();
  EXPECT_EQ(f.rows, 16u);
  EXPECT_EQ(f.Column(1), Expected(2, 0, 16, {{2, 6}}));
  EXPECT_EQ(f.filled, (std::vector<FilledRange>{{1, 2, 2, 6}}));
  EXPECT_EQ(f.engine.figures(1).datagramsLost, 1u) << "one gap filled in pieces is one gap of 6 rows";
}

// The loss figures agree in every case: each stream's count is the datagrams whose samples were
// filled, and the total is their sum. Buffers of 4 rows on two streams; stream 1 suffers `fault`.
struct LossCase {
  const char* name;
  std::vector<int> delivered;  // stream 1's datagrams, in arrival order; -1 marks a truncated one
  std::uint64_t lost;          // datagrams of stream 1 whose samples were filled
};

class RecordingEngineLoss : public testing::TestWithParam<LossCase> {};

TEST_P(RecordingEngineLoss, FiguresAgreeWithTheFilledRows) {
  const LossCase& c = GetParam();
  Fixture f(kTwoStreams);
  f.Add(1, 0, 4);  // stream 2 sets row 0
  for (int k : c.delivered) {
    if (k < 0) {
      f.Add(0, static_cast<std::uint32_t>(-k) * 4, 1);  // a truncated buffer keeps one row of four
    } else {
      f.Add(0, static_cast<std::uint32_t>(k) * 4, 4);
    }
  }
  for (std::uint32_t k = 1; k < 20; ++k) f.Add(1, k * 4, 4);
  f.engine.FillTo(80);
  f.TakeAll(7);
  ASSERT_EQ(f.rows, 80u);
  std::uint64_t filledRows = 0;
  for (const FilledRange& range : f.filled) {
    EXPECT_EQ(range.stream, 0u);
    filledRows += range.rows;
  }
  EXPECT_EQ(f.engine.figures(0).rowsFilled, filledRows);
  EXPECT_EQ(f.engine.figures(0).datagramsLost, c.lost);
  EXPECT_EQ(f.engine.figures(1).datagramsLost, 0u);
  EXPECT_EQ(f.engine.DatagramsLost(), c.lost);
}

std::vector<int> Datagrams(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> out;
  for (auto [from, to] : runs) {
    for (int k = from; k < to; ++k) out.push_back(k);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecordingEngineLoss,
    testing::Values(LossCase{"none", Datagrams({{0, 20}}), 0}, LossCase{"one", Datagrams({{0, 5}, {6, 20}}), 1},
                    LossCase{"burst", Datagrams({{0, 5}, {12, 20}}), 7},
                    LossCase{"two_gaps", Datagrams({{0, 5}, {6, 9}, {12, 20}}), 4},
                    LossCase{"swap", {0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 1},
                    LossCase{"duplicate", {0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 0},
                    LossCase{"truncated", {0, 1, -2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 1},
                    LossCase{"tail", Datagrams({{0, 15}}), 5}, LossCase{"silent", {}, 20},
                    LossCase{"first_ones", Datagrams({{3, 20}}), 3}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST(RecordingEngine, ABlockStatesItsTimeStampAndTheArrivalThatMadeItsFirstRowReady) {
  Fixture f(kTwoStreams);
  f.Add(0, 1000, 4, 0, 11);
  f.Add(1, 1000, 4, 0, 22);  // rows 0..3 ready at 22
  f.Add(0, 1004, 4, 4, 33);
  f.Add(1, 1004, 4, 4, 44);  // rows 4..7 ready at 44
  std::vector<std::int16_t> block(3 * 2);
  BlockInfo first = f.engine.Take(block, 3);
  EXPECT_EQ(first.timestamp, 1000u);
  EXPECT_EQ(first.arrival, 22);
  BlockInfo second = f.engine.Take(block, 3);
  EXPECT_EQ(second.firstRow, 3u);
  EXPECT_EQ(second.timestamp, 1003u);
  EXPECT_EQ(second.arrival, 22) << "row 3 was ready with the first rows";
  BlockInfo third = f.engine.Take(block, 3);
  EXPECT_EQ(third.rows, 2u);
  EXPECT_EQ(third.arrival, 44);
  EXPECT_EQ(f.engine.firstArrival(), 11);
}

TEST(RecordingEngine, ABlockTooSmallForTheRowsAskedChangesNothing) {
  Fixture f(kTwoStreams);
  f.Add(0, 0, 4);
  f.Add(1, 0, 4);
  std::vector<std::int16_t> small(3);
  EXPECT_THROW(f.engine.Take(small, 2), std::length_error);
  EXPECT_EQ(f.engine.RowsReady(), 4u);
  EXPECT_THROW(f.engine.Add(2, 0, {}), std::out_of_range);
  f.TakeAll();
  EXPECT_EQ(f.Column(1), Expected(2, 0, 4));
}

// A reader far behind the streams makes the store grow and wrap; every sample keeps its row.
TEST(RecordingEngine, KeepsEverySampleWhileTheReaderFallsBehindAndCatchesUp) {
  Fixture f({{1, 1}, {2, 1}, {3, 32}});
  std::uint32_t t = 0;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 3; ++b, t += 700) {
      f.Add(0, t, 700);
      f.Add(1, t, 700);
      f.Add(2, t, 700, t * 32);
    }
    f.TakeAll(round % 2 == 0 ? 500 : 10000);
  }
  ASSERT_EQ(f.rows, 40u * 3 * 700);
  EXPECT_EQ(f.Column(0), Expected(1, 0, 40 * 3 * 700));
  EXPECT_EQ(f.Column(1), Expected(2, 0, 40 * 3 * 700));
  EXPECT_EQ(f.values[(30000 * 34) + 2 + 7], Value(3, 30000 * 32 + 7));
  EXPECT_TRUE(f.filled.empty());
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// Streams whose data jumps further ahead than maxJumpRows (100 rows; buffers of 4 rows, so the
// gaps count in datagrams of 4). A stream whose buffers go on continuing each other there is
// taken up; a buffer far ahead that the next ones do not continue is dropped. Whatever happens,
// every row taken holds its stream's sample or a zero listed as filled, and the figures agree.
struct JumpCase {
  const char* name;
  std::size_t streams;
  std::vector<std::pair<std::size_t, std::uint32_t>> buffers;  // (stream, time stamp) in arrival order
  std::uint64_t fillTo;                                         // FillTo at the end
  std::vector<FilledRange> filled;
  std::vector<std::uint64_t> dropped;  // rows, by stream
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class RecordingEngineJump : public testing::TestWithParam<JumpCase> {};

TEST_P(RecordingEngineJump, TakesUpAStreamThatGoesOnFarAheadAndCountsTheGap) {
  const JumpCase& c = GetParam();
  RecordingEngineOptions options;
  options.maxJumpRows = 100;
  options.maxLagRows = 8;
  std::vector<StreamLayout> layout;
  for (std::size_t i = 0; i < c.streams; ++i) layout.push_back({static_cast<std::uint16_t>(1 + i), 1});
  Fixture f(layout, options);
  for (auto [stream, t] : c.buffers) f.Add(stream, t, 4);
  f.engine.FillTo(c.fillTo);
  f.TakeAll(7);
  ASSERT_EQ(f.rows, c.fillTo);
  EXPECT_EQ(f.filled, c.filled);
  std::uint64_t lost = 0;
  for (std::size_t s = 0; s < c.streams; ++s) {
    std::vector<std::int16_t> expected = Expected(static_cast<std::uint16_t>(1 + s), 0, static_cast<unsigned>(c.fillTo));
    std::uint64_t filledRows = 0;
    std::uint64_t gapDatagrams = 0;
    for (const FilledRange& range : c.filled) {
      if (range.stream != s) continue;
      std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(range.firstRow), range.rows, 0);
      filledRows += range.rows;
      gapDatagrams += std::max<std::uint64_t>(1, (range.rows + 2) / 4);
    }
    EXPECT_EQ(f.Column(s), expected) << "stream " << s;
    const StreamFigures figures = f.engine.figures(s);
    EXPECT_EQ(figures.rowsFilled, filledRows) << "stream " << s;
    EXPECT_EQ(figures.rowsDelivered + figures.rowsFilled, c.fillTo) << "stream " << s;
    EXPECT_EQ(figures.datagramsLost, gapDatagrams) << "stream " << s;
    EXPECT_EQ(figures.rowsDropped, c.dropped[s]) << "stream " << s;
    lost += figures.datagramsLost;
  }
  EXPECT_EQ(f.engine.DatagramsLost(), lost);
}

// Buffers of `stream` at 4-row steps from `from` to `to` (exclusive).
std::vector<std::pair<std::size_t, std::uint32_t>> Run(std::size_t stream, std::uint32_t from, std::uint32_t to) {
  std::vector<std::pair<std::size_t, std::uint32_t>> out;
  for (std::uint32_t t = from; t < to; t += 4) out.emplace_back(stream, t);
  return out;
}

// Both streams' buffers, one after the other, at 4-row steps from `from` to `to` (exclusive).
std::vector<std::pair<std::size_t, std::uint32_t>> Both(std::uint32_t from, std::uint32_t to) {
  std::vector<std::pair<std::size_t, std::uint32_t>> out;
  for (std::uint32_t t = from; t < to; t += 4) out.insert(out.end(), {{0, t}, {1, t}});
  return out;
}

template <typename... Runs>
std::vector<std::pair<std::size_t, std::uint32_t>> Joined(Runs... runs) {
  std::vector<std::pair<std::size_t, std::uint32_t>> out;
  (out.insert(out.end(), runs.begin(), runs.end()), ...);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingEngineJump,
    testing::Values(
        // A cable pulled: the one stream comes back 988 rows later and goes on.
        JumpCase{"one_stream", 1, Joined(Run(0, 0, 12), Run(0, 1000, 1016)), 1016, {{0, 1, 12, 988}}, {0}},
        // Every stream comes back together, one buffer each in turn.
        JumpCase{"all_streams", 2, Joined(Both(0, 12), Both(1000, 1016)), 1016, {{0, 1, 12, 988}, {1, 2, 12, 988}}, {0, 0}},
        // The second stream comes back later than the first: filled by the lag rule meanwhile.
        JumpCase{"all_streams_staggered", 2, Joined(Both(0, 12), Run(0, 1000, 1016), Run(1, 1008, 1016)), 1016,
                 {{0, 1, 12, 988}, {1, 2, 12, 996}}, {0, 0}},
        // One implausible time stamp, the next buffers back in line.
        JumpCase{"one_outlier", 1, Joined(Run(0, 0, 12), Run(0, 100000, 100004), Run(0, 12, 24)), 24, {}, {4}},
        // Two buffers that continue each other far ahead are not yet enough.
        JumpCase{"two_outliers", 1, Joined(Run(0, 0, 12), Run(0, 500, 508), Run(0, 12, 24)), 24, {}, {8}},
        // One stream far ahead while the other goes on in line: its data there is not trusted, and
        // it is filled where it fell silent.
        JumpCase{"one_of_two_far_ahead", 2, Joined(Both(0, 4), Run(0, 5000, 5004), Run(1, 4, 8), Run(0, 5004, 5008),
                                                    Run(1, 8, 12), Run(0, 5008, 5012), Run(1, 12, 20)),
                 20, {{0, 1, 4, 16}}, {12, 0}}),
    [](const testing::TestParamInfo<JumpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro
