/*
 * Each buffer passes through Add, which turns its time stamp into a row number, cuts off what the
 * stream already has, pads a gap through Fill and queues the rest with Append. WriteCompleteRows
 * then interleaves the rows that all streams hold and passes them to the sink. For each stream,
 * the queue from `head` on holds exactly the rows from written_ up to `next`, and the methods rely
 * on this to find a row without storing its number. Finish writes the remaining common rows and
 * closes the recording to further buffers.
 */
#include "interleaved_recording.h"

#include <algorithm>
#include <limits>

namespace tavrotool {
namespace {

// Rows written per call of the sink.
constexpr std::uint64_t kRowsPerWrite = 4096;

}  // namespace

InterleavedRecording::InterleavedRecording(std::vector<RecordedStream> streams, RecordingOptions options,
                                           SampleSink& sink)
    : options_(options), sink_(sink) {
  // Add divides by this value, and by the column count below, so zero is raised to 1 in both.
  if (options_.ticksPerSample == 0) options_.ticksPerSample = 1;
  for (const RecordedStream& layout : streams) {
    StreamState state;
    state.layout = layout;
    if (state.layout.columns == 0) state.layout.columns = 1;
    totalColumns_ += state.layout.columns;
    streams_.push_back(std::move(state));
  }
}

std::optional<std::uint32_t> InterleavedRecording::firstTimestamp() const {
  if (!origin_) return std::nullopt;
  return static_cast<std::uint32_t>(*origin_);
}

// The 32-bit subtraction wraps, and reading its result as signed gives the shortest way forward or
// back. With reference 4294967290, stamp 4 gives +10 and so 4294967300, while stamp 4294967280
// gives -10.
std::int64_t InterleavedRecording::Unwrap(const StreamState& stream, std::uint32_t timestamp) const {
  std::int64_t reference = stream.lastTimestamp ? *stream.lastTimestamp : latestTimestamp_;
  auto difference = static_cast<std::int32_t>(timestamp - static_cast<std::uint32_t>(reference));
  return reference + difference;
}

// Without a target the largest value stands in, so callers can take a minimum without a special
// case.
std::uint64_t InterleavedRecording::Limit() const {
  return options_.targetSamples ? *options_.targetSamples : std::numeric_limits<std::uint64_t>::max();
}

bool InterleavedRecording::TargetReached() const {
  if (!options_.targetSamples) return false;
  for (const StreamState& stream : streams_) {
    if (stream.next < *options_.targetSamples) return false;
  }
  return true;
}

// The one place where `next` advances, which keeps it in step with the queue. Null `rows` queues
// zeros.
void InterleavedRecording::Append(StreamState& stream, const std::int16_t* rows, std::uint64_t count) {
  const unsigned columns = stream.layout.columns;
  if (rows == nullptr) {
    stream.pending.insert(stream.pending.end(), count * columns, 0);
  } else {
    stream.pending.insert(stream.pending.end(), rows, rows + count * columns);
  }
  stream.next += count;
}

// Callers may pass a row the stream has already passed: nothing happens then. The target caps the
// fill.
void InterleavedRecording::Fill(StreamState& stream, std::uint64_t until) {
  until = std::min(until, Limit());
  if (until <= stream.next) return;
  std::uint64_t first = stream.next;
  std::uint64_t count = until - first;
  // A fill that continues the stream's last one extends that entry: rows 100 to 149 followed by a
  // fill up to 170 become one range of 70 from row 100. An index is kept because filled_ may move
  // its elements as it grows.
  if (stream.lastFilled) {
    FilledRange& last = filled_[*stream.lastFilled];
    if (last.firstSample + last.sampleCount == first) {
      last.sampleCount += count;
      Append(stream, nullptr, count);
      return;
    }
  }
  stream.lastFilled = filled_.size();
  filled_.push_back({stream.layout.streamId, first, count});
  Append(stream, nullptr, count);
}

void InterleavedRecording::Add(std::size_t streamIndex, std::uint32_t timestamp, const std::uint8_t* payload,
                               std::size_t bytes) {
  if (finished_ || streamIndex >= streams_.size()) return;
  StreamState& stream = streams_[streamIndex];
  const unsigned columns = stream.layout.columns;
  std::uint64_t rows = bytes / (2u * columns);
  // Set before Unwrap, which then yields a difference of 0 and puts the first buffer at row 0.
  if (!origin_) {
    origin_ = timestamp;
    latestTimestamp_ = timestamp;
  }
  std::int64_t extended = Unwrap(stream, timestamp);
  std::int64_t offset = extended - *origin_;
  // Rows before sample 0 are cut off; floor division keeps a misaligned stamp on its row.
  std::int64_t ticks = options_.ticksPerSample;
  // Plain division would round toward zero. With 30 ticks per sample, offset -31 must give row -2,
  // not -1.
  std::int64_t startRow = offset >= 0 ? offset / ticks : -((-offset + ticks - 1) / ticks);

  std::uint64_t skip = 0;
  // With `next` at 100, a 30-row buffer starting at row 90 has 10 rows skipped and 20 kept, from
  // row 100 on.
  if (startRow < static_cast<std::int64_t>(stream.next)) {
    skip = static_cast<std::uint64_t>(static_cast<std::int64_t>(stream.next) - startRow);
  } else if (static_cast<std::uint64_t>(startRow) - stream.next > options_.maxJumpSamples) {
    // Far beyond anything a loss the device's sequence check lets through: not trusted.
    dropped_ += rows;
    // Returns before the stamps are stored, so an implausible one never becomes the reference for
    // later buffers.
    return;
  }
  stream.lastTimestamp = extended;
  latestTimestamp_ = extended;
  if (skip >= rows) {
    dropped_ += rows;
    return;
  }
  std::uint64_t first = static_cast<std::uint64_t>(startRow) + skip;
  // Must come before Append, which adds at the end of the queue: the zeros have to precede the new
  // samples.
  Fill(stream, first);
  std::uint64_t limit = Limit();
  // Samples at or beyond the target are not wanted: not counted as dropped.
  std::uint64_t usable = first >= limit ? 0 : std::min(rows - skip, limit - first);
  dropped_ += skip;
  if (usable > 0) {
    std::vector<std::int16_t> decoded(usable * columns);
    const std::uint8_t* source = payload + skip * columns * 2;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      // Joining the bytes by hand works on any host byte order and any payload alignment: 0x34,
      // 0x12 gives 0x1234.
      decoded[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(source[2 * i] | (source[2 * i + 1] << 8)));
    }
    Append(stream, decoded.data(), usable);
  }

  // Keep every stream within maxPendingSamples of the furthest.
  std::uint64_t furthest = 0;
  for (const StreamState& s : streams_) furthest = std::max(furthest, s.next);
  // The test also ensures that the subtraction below cannot wrap under zero.
  if (furthest > written_ + options_.maxPendingSamples) {
    for (StreamState& s : streams_) Fill(s, furthest - options_.maxPendingSamples);
  }
  std::uint64_t reachedByAll = furthest;
  for (const StreamState& s : streams_) reachedByAll = std::min(reachedByAll, s.next);
  WriteCompleteRows(reachedByAll);
}

// `limit` must not exceed the `next` of any stream, or the copy would read past the end of a
// queue.
void InterleavedRecording::WriteCompleteRows(std::uint64_t limit) {
  while (written_ < limit) {
    std::uint64_t rows = std::min(limit - written_, kRowsPerWrite);
    rowBuffer_.resize(rows * totalColumns_);
    std::size_t column = 0;
    for (StreamState& stream : streams_) {
      const unsigned columns = stream.layout.columns;
      const std::int16_t* source = stream.pending.data() + stream.head;
      for (std::uint64_t r = 0; r < rows; ++r) {
        std::copy_n(source + r * columns, columns, rowBuffer_.data() + r * totalColumns_ + column);
      }
      stream.head += rows * columns;
      // Erasing only once more than half is consumed means fewer samples are moved than removed,
      // which keeps the cost low.
      if (stream.head > stream.pending.size() / 2) {
        stream.pending.erase(stream.pending.begin(), stream.pending.begin() + static_cast<std::ptrdiff_t>(stream.head));
        stream.head = 0;
      }
      column += columns;
    }
    sink_.Write(rowBuffer_.data(), rowBuffer_.size());
    written_ += rows;
  }
}

void InterleavedRecording::Finish(bool fillToTarget) {
  if (finished_) return;
  if (fillToTarget && options_.targetSamples) {
    for (StreamState& stream : streams_) Fill(stream, *options_.targetSamples);
  }
  // With no streams the minimum below would stay at its huge start value and the write loop would
  // run on, hence the 0.
  std::uint64_t reachedByAll = streams_.empty() ? 0 : std::numeric_limits<std::uint64_t>::max();
  for (const StreamState& s : streams_) reachedByAll = std::min(reachedByAll, s.next);
  WriteCompleteRows(reachedByAll);
  // What one stream delivered beyond the rows every stream reached is not written.
  for (StreamState& stream : streams_) {
    stream.pending.clear();
    stream.head = 0;
  }
  // Filled rows that were never written are not part of the file.
  std::vector<FilledRange> kept;
  for (FilledRange range : filled_) {
    if (range.firstSample >= written_) continue;
    // With 120 rows written, a range of 50 from row 100 shrinks to 20.
    range.sampleCount = std::min(range.sampleCount, written_ - range.firstSample);
    kept.push_back(range);
  }
  // This invalidates the `lastFilled` indices, which is harmless because Add refuses buffers from
  // here on.
  filled_ = std::move(kept);
  finished_ = true;
}

}  // namespace tavrotool
