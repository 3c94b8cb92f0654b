/*
 * Feeds hand-made buffers to InterleavedRecording and checks the rows it writes, the ranges it
 * reports as filled and the samples it drops. Each sample value is computed from its stream and
 * index, so the expected columns can be built without the recorder, and a sample that lands in the
 * wrong row shows up. Buffers go in through Add, rows collect in a memory sink, and the tests pick
 * single columns out of the interleaved result. Finish is called before columns are compared,
 * since it settles the rows still waiting.
 */
#include "interleaved_recording.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrotool {

// Lets googletest print a range when a comparison fails. It is found through the namespace of
// FilledRange, so it must stay outside the unnamed namespace below.
void PrintTo(const FilledRange& r, std::ostream* os) {
  *os << "{stream " << r.streamId << ", from " << r.firstSample << ", " << r.sampleCount << "}";
}

namespace {

class MemorySink : public SampleSink {
 public:
  void Write(const std::int16_t* samples, std::size_t count) override { values.insert(values.end(), samples, samples + count); }
  std::vector<std::int16_t> values;
};

// A stream's sample at stream index n, distinct per stream.
std::int16_t Value(std::uint16_t stream, std::uint32_t n) { return static_cast<std::int16_t>(stream * 1000 + (n % 997)); }

// Little-endian payload of `rows` rows of `columns` samples from stream index `first` on.
std::vector<std::uint8_t> Payload(std::uint16_t stream, std::uint32_t first, unsigned rows, unsigned columns = 1) {
  std::vector<std::uint8_t> bytes;
  // The index runs on across the columns: row r, column c holds the value for first + r * columns
  // + c.
  for (unsigned i = 0; i < rows * columns; ++i) {
    // The unsigned form makes the shift below bring in zeros for negative samples as well.
    auto v = static_cast<std::uint16_t>(Value(stream, first + i));
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return bytes;
}

struct Fixture {
  // The sink is handed to the recording here, so the member order below matters: sink is
  // constructed first and destroyed last.
  explicit Fixture(std::vector<RecordedStream> streams, RecordingOptions options = {})
      : recording(std::move(streams), options, sink) {}
  // A buffer of stream position `index` (stream id = 1 + index) at time stamp `t`.
  void Add(std::size_t index, std::uint32_t t, unsigned rows, std::uint32_t valueIndex) {
    auto payload = Payload(static_cast<std::uint16_t>(1 + index), valueIndex, rows);
    recording.Add(index, t, payload.data(), payload.size());
  }
  // Shorthand for streams whose time stamps start at 0, where time stamp and value index are the
  // same number.
  void Add(std::size_t index, std::uint32_t t, unsigned rows) { Add(index, t, rows, t); }
  // Column `column` of the file.
  std::vector<std::int16_t> Column(std::size_t column) const {
    std::vector<std::int16_t> out;
    // Steps by one row width, so column 1 of two takes the elements 1, 3, 5 and so on.
    for (std::size_t i = column; i < sink.values.size(); i += recording.columns()) out.push_back(sink.values[i]);
    return out;
  }
  MemorySink sink;
  InterleavedRecording recording;
};

// Each zeroed pair is a first row and a count: {8, 4} clears rows 8 to 11. The pairs must lie
// within rows, as the indexing is unchecked.
std::vector<std::int16_t> Expected(std::uint16_t stream, std::uint32_t first, unsigned rows,
                                   std::vector<std::pair<unsigned, unsigned>> zeroed = {}) {
  std::vector<std::int16_t> out;
  for (unsigned r = 0; r < rows; ++r) out.push_back(Value(stream, first + r));
  for (auto [from, count] : zeroed) {
    for (unsigned r = from; r < from + count; ++r) out[r] = 0;
  }
  return out;
}

const std::vector<RecordedStream> kTwoStreams = {{1, 1}, {2, 1}};

TEST(InterleavedRecording, InterleavesStreamsRowByRow) {
  Fixture f(kTwoStreams);
  f.Add(0, 0, 4);
  EXPECT_EQ(f.recording.samplesWritten(), 0u) << "a row waits for every stream";
  f.Add(1, 0, 4);
  f.Add(0, 4, 4);
  f.Add(1, 4, 4);
  f.recording.Finish(false);
  EXPECT_EQ(f.recording.samplesWritten(), 8u);
  EXPECT_EQ(f.sink.values.size(), 16u);
  EXPECT_EQ(f.sink.values[0], Value(1, 0));
  EXPECT_EQ(f.sink.values[1], Value(2, 0));
  EXPECT_EQ(f.Column(0), Expected(1, 0, 8));
  EXPECT_EQ(f.Column(1), Expected(2, 0, 8));
  EXPECT_TRUE(f.recording.filledRanges().empty());
  EXPECT_EQ(f.recording.samplesDropped(), 0u);
}

TEST(InterleavedRecording, ALostBufferIsFilledInPlaceAndLaterSamplesKeepTheirTime) {
  Fixture f(kTwoStreams);
  // Six buffers of 4 cover rows 0 to 23. The two buffers stream 2 loses in a row must come out as
  // one range of 8, not two of 4.
  for (std::uint32_t t = 0; t < 24; t += 4) {
    if (t != 8) f.Add(0, t, 4);  // stream 1 loses the buffer at 8
    if (t != 12 && t != 16) f.Add(1, t, 4);  // stream 2 loses two in a row
  }
  f.recording.Finish(false);
  EXPECT_EQ(f.recording.samplesWritten(), 24u);
  EXPECT_EQ(f.Column(0), Expected(1, 0, 24, {{8, 4}}));
  EXPECT_EQ(f.Column(1), Expected(2, 0, 24, {{12, 8}}));
  EXPECT_EQ(f.recording.filledRanges(), (std::vector<FilledRange>{{1, 8, 4}, {2, 12, 8}}));
}

TEST(InterleavedRecording, TimeStampsCarryAcrossTheirWrap) {
  Fixture f({{1, 1}});
  // Eight ticks before the 32-bit wrap: buffers 0 and 1 precede it, buffer 2 is stamped 0 and the
  // lost buffer 3 would be stamped 4.
  const std::uint32_t start = 0xFFFFFFF8u;
  for (std::uint32_t i = 0; i < 6; ++i) {
    if (i == 3) continue;  // lost, just after the wrap
    std::uint32_t t = start + i * 4;
    // The value index counts from the start of the recording and not from the time stamp, so the
    // expected column starts at 0.
    f.Add(0, t, 4, i * 4);
  }
  f.recording.Finish(false);
  EXPECT_EQ(f.recording.samplesWritten(), 24u);
  EXPECT_EQ(f.Column(0), Expected(1, 0, 24, {{12, 4}}));
  EXPECT_EQ(f.recording.firstTimestamp(), start);
  EXPECT_EQ(f.recording.filledRanges(), (std::vector<FilledRange>{{1, 12, 4}}));
}

TEST(InterleavedRecording, PanelFramesAreRowsOfThirtyTwoCountedInSamples) {
  RecordingOptions options;
  // One row takes 32 ticks, so time stamp 64 is row 2.
  options.ticksPerSample = 32;
  MemorySink sink;
  InterleavedRecording recording({{6400, 32}}, options, sink);
  // Buffers of 2 frames; the time stamp counts every sample, so it advances by 64.
  for (std::uint32_t frame = 0; frame < 8; frame += 2) {
    // Leaves out rows 4 and 5, time stamps 128 to 191. The filled range is expected in rows, {4,
    // 2}, and not in single values.
    if (frame == 4) continue;
    auto payload = Payload(6400, frame * 32, 2, 32);
    recording.Add(0, frame * 32, payload.data(), payload.size());
  }
  recording.Finish(false);
  EXPECT_EQ(recording.samplesWritten(), 8u);
  ASSERT_EQ(sink.values.size(), 8u * 32);
  EXPECT_EQ(sink.values[3 * 32 + 5], Value(6400, 3 * 32 + 5));
  EXPECT_EQ(sink.values[4 * 32], 0);
  EXPECT_EQ(sink.values[6 * 32 + 31], Value(6400, 6 * 32 + 31));
  EXPECT_EQ(recording.filledRanges(), (std::vector<FilledRange>{{6400, 4, 2}}));
}

TEST(InterleavedRecording, DropsRepeatsDataBeforeTheStartAndImplausibleJumps) {
  RecordingOptions options;
  options.maxJumpSamples = 100;
  Fixture f(kTwoStreams, options);
  f.Add(0, 8, 4);     // sample 0 is time stamp 8
  f.Add(1, 4, 8);     // its first 4 samples lie before the start
  f.Add(0, 8, 4);     // a repeat
  f.Add(0, 10, 4);    // overlaps by 2
  f.Add(0, 100000, 4);  // far beyond any real loss
  f.Add(1, 12, 2);
  f.recording.Finish(false);
  EXPECT_EQ(f.recording.samplesWritten(), 6u);
  // Stream 1 keeps 8 to 11 from its first buffer and 12 to 13 from the overlapping one; stream 2
  // keeps 8 to 11 and then 12 to 13. That makes six full rows.
  EXPECT_EQ(f.Column(0), Expected(1, 8, 6));
  EXPECT_EQ(f.Column(1), Expected(2, 8, 6));
  // In order: before the start, the repeat, the overlap, and the jump, which exceeds the limit of
  // 100 and must not cause a huge fill.
  EXPECT_EQ(f.recording.samplesDropped(), 4u + 4 + 2 + 4);
  EXPECT_TRUE(f.recording.filledRanges().empty());
}

TEST(InterleavedRecording, StopsAtTheTargetAndFillsOnlyWhenAsked) {
  for (bool fillToTarget : {false, true}) {
    RecordingOptions options;
    options.targetSamples = 10;
    Fixture f(kTwoStreams, options);
    f.Add(0, 0, 8);
    f.Add(0, 8, 8);  // 6 samples beyond the target
    f.Add(1, 0, 4);  // stream 2 then falls silent
    // Stream 1 has passed the target, but stream 2 stands at 4, and the target counts only
    // complete rows.
    EXPECT_FALSE(f.recording.TargetReached());
    f.recording.Finish(fillToTarget);
    if (fillToTarget) {
      EXPECT_EQ(f.recording.samplesWritten(), 10u);
      // Stream 2 delivered rows 0 to 3, so rows 4 to 9 are zeros up to the target of 10.
      EXPECT_EQ(f.Column(1), Expected(2, 0, 10, {{4, 6}}));
      EXPECT_EQ(f.recording.filledRanges(), (std::vector<FilledRange>{{2, 4, 6}}));
    } else {
      EXPECT_EQ(f.recording.samplesWritten(), 4u) << "only rows every stream reached";
      EXPECT_TRUE(f.recording.filledRanges().empty());
    }
    EXPECT_EQ(f.Column(0), Expected(1, 0, f.recording.samplesWritten()));
  }
  RecordingOptions options;
  options.targetSamples = 4;
  Fixture f(kTwoStreams, options);
  f.Add(0, 0, 8);
  f.Add(1, 0, 8);
  // Both streams passed row 4, so the target is reached without Finish, and the surplus rows are
  // not written.
  EXPECT_TRUE(f.recording.TargetReached());
  EXPECT_EQ(f.recording.samplesWritten(), 4u);
}

TEST(InterleavedRecording, ASilentStreamIsFilledOnceTheOthersRunTooFarAhead) {
  RecordingOptions options;
  options.maxPendingSamples = 8;
  Fixture f(kTwoStreams, options);
  f.Add(1, 0, 2);
  for (std::uint32_t t = 0; t < 16; t += 4) f.Add(0, t, 4);
  // Stream 2 stopped at 2; stream 1 reached 16, so stream 2 is filled up to 16 - 8.
  EXPECT_EQ(f.recording.samplesWritten(), 8u);
  // Resumes exactly where the filling ended, so nothing is dropped and the gap stays a single
  // range from 2 to 7.
  f.Add(1, 8, 8);  // stream 2 comes back
  f.recording.Finish(false);
  EXPECT_EQ(f.recording.samplesWritten(), 16u);
  EXPECT_EQ(f.Column(1), Expected(2, 0, 16, {{2, 6}}));
  EXPECT_EQ(f.recording.filledRanges(), (std::vector<FilledRange>{{2, 2, 6}}));
}

}  // namespace
}  // namespace tavrotool
