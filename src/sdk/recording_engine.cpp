#include "tavro/recording_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <utility>

namespace tavro {
namespace {

// Rows the streams' sample rings hold at first; they double whenever the rows between the reader
// and the furthest stream need more.
constexpr std::uint64_t kInitialRows = 8192;
// Rows interleaved at a time into a block: a tile of every stream's samples for that many rows
// stays in the first-level cache while it is written, and each stream's part is read in a run.
constexpr std::uint64_t kTileRows = 64;
// Buffers of a stream, each continuing the one before, that make a jump beyond maxJumpRows
// trusted: the first one far ahead and the ones that follow it there.
constexpr std::size_t kBuffersToTakeUp = 3;

// The datagrams a gap of `rows` rows stands for, in datagrams of `perDatagram` rows: the nearest
// whole number, and at least one (a truncated buffer's missing rest, or one datagram that carried
// a few rows more than the others, are one datagram each).
std::uint64_t DatagramsOfGap(std::uint64_t rows, std::uint64_t perDatagram) {
  return std::max<std::uint64_t>(1, (rows + perDatagram / 2) / perDatagram);
}

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// `count` little-endian 16-bit samples from `source`, side by side in `target`.
void DecodeRun(const std::uint8_t* source, std::uint64_t count, std::uint16_t* target) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(target, source, count * 2);
  } else {
    for (std::uint64_t i = 0; i < count; ++i, source += 2) target[i] = static_cast<std::uint16_t>(source[0] | (source[1] << 8));
  }
}

}  // namespace

class RecordingEngine::Impl {
 public:
  Impl(std::vector<StreamLayout> layouts, RecordingEngineOptions options) : options_(options) {
    if (options_.ticksPerRow == 0) options_.ticksPerRow = 1;
    for (const StreamLayout& layout : layouts) {
      Stream stream;
      stream.layout = layout;
      if (stream.layout.columns == 0) stream.layout.columns = 1;
      stream.column = columns_;
      columns_ += stream.layout.columns;
      streams_.push_back(std::move(stream));
    }
    atReady_ = streams_.size();
  }

  void Add(std::size_t index, std::uint32_t timestamp, std::span<const std::uint8_t> payload, std::int64_t arrival) {
    if (index >= streams_.size()) throw std::out_of_range("no stream at this position of the recording");
    Stream& stream = streams_[index];
    ++stream.figures.buffers;
    if (!origin_) {
      origin_ = timestamp;
      latest_ = timestamp;
      firstArrival_ = arrival;
    }
    const std::int64_t extended = Unwrap(stream, timestamp);
    // Rows before row 0 are cut off; floor division keeps a misaligned stamp on its row.
    const std::int64_t startRow = FloorDivide(extended - *origin_, options_.ticksPerRow);
    if (IsJump(stream, startRow)) {
      Suspect(stream, {startRow, extended, {payload.begin(), payload.end()}, arrival});
    } else {
      // Data in line: whatever lay far ahead of this stream or of any other was an outlier.
      if (suspecting_ > 0) {
        for (Stream& s : streams_) ClearSuspects(s);
      }
      Place(stream, startRow, extended, payload, arrival);
    }
    // Keep every stream within maxLagRows of the furthest.
    if (furthest_ - ready_ > options_.maxLagRows) {
      const std::uint64_t target = furthest_ - options_.maxLagRows;
      for (Stream& s : streams_) Fill(s, target, arrival);
    }
  }

  void FillTo(std::uint64_t row, std::int64_t arrival) {
    for (Stream& s : streams_) Fill(s, row, arrival);
  }

  template <typename Sample>
  BlockInfo Take(std::span<Sample> out, std::uint64_t wanted) {
    if (columns_ != 0 && out.size() / columns_ < wanted) {
      throw std::length_error("the block holds fewer samples than rows x columns");
    }
    const std::uint64_t rows = std::min(wanted, ready_ - taken_);
    BlockInfo info;
    info.firstRow = taken_;
    info.rows = rows;
    if (origin_) {
      info.timestamp = static_cast<std::uint32_t>(*origin_ + static_cast<std::int64_t>(taken_ * options_.ticksPerRow));
    }
    if (rows == 0) return info;
    for (const auto& [end, arrival] : readyTimes_) {
      if (end > taken_) {
        info.arrival = arrival;
        break;
      }
    }
    const std::uint64_t end = taken_ + rows;
    Interleave(taken_, end, reinterpret_cast<std::uint16_t*>(out.data()));
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      std::deque<FilledRange>& pending = streams_[i].pending;
      while (!pending.empty() && pending.front().firstRow < end) {
        FilledRange& range = pending.front();
        const std::uint64_t rangeEnd = range.firstRow + range.rows;
        const std::uint64_t inBlock = std::min(rangeEnd, end);
        info.filled.push_back({i, range.streamId, range.firstRow, inBlock - range.firstRow});
        if (rangeEnd > end) {
          range.rows = rangeEnd - end;
          range.firstRow = end;
          break;
        }
        pending.pop_front();
      }
    }
    taken_ = end;
    while (!blanks_.empty() && blanks_.front().end <= taken_) {
      skippedPassed_ += blanks_.front().end - blanks_.front().start;
      blanks_.pop_front();
    }
    while (!readyTimes_.empty() && readyTimes_.front().first <= taken_) readyTimes_.pop_front();
    return info;
  }

  StreamFigures Figures(std::size_t index) const {
    const Stream& stream = streams_.at(index);
    StreamFigures figures = stream.figures;
    figures.datagramsLost = stream.lostClosed;
    if (stream.openGap > 0) figures.datagramsLost += DatagramsOfGap(stream.openGap, RowsPerDatagram(stream));
    return figures;
  }

  std::uint64_t DatagramsLost() const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < streams_.size(); ++i) total += Figures(i).datagramsLost;
    return total;
  }

  std::uint64_t RowsReady() const { return ready_ - taken_; }
  std::uint64_t RowsTaken() const { return taken_; }
  std::uint64_t FurthestRow() const { return furthest_; }
  bool LimitReached() const { return ready_ >= options_.rowLimit; }
  std::size_t StreamCount() const { return streams_.size(); }
  std::size_t Columns() const { return columns_; }
  const StreamLayout& Layout(std::size_t index) const { return streams_.at(index).layout; }
  std::optional<std::uint32_t> FirstTimestamp() const {
    if (!origin_) return std::nullopt;
    return static_cast<std::uint32_t>(*origin_);
  }
  std::optional<std::int64_t> FirstArrival() const { return firstArrival_; }

 private:
  // A buffer held while it is not yet trusted.
  struct Suspected {
    std::int64_t startRow = 0;
    std::int64_t extended = 0;
    std::vector<std::uint8_t> payload;
    std::int64_t arrival = 0;
  };

  struct Stream {
    StreamLayout layout;
    std::size_t column = 0;                     // its first column in a row
    // Its rows taken_ .. next (exclusive) outside the blanks, row r at slot Stored(r) % capacity_,
    // its columns each.
    std::vector<std::uint16_t> ring;
    std::uint64_t next = 0;                     // the row after the last one delivered or filled
    std::optional<std::int64_t> lastTimestamp;  // extended (unwrapped) time stamp
    std::uint64_t rowsPerBuffer = 0;            // rows of its largest buffer: one datagram's worth
    std::uint64_t openGap = 0;                  // rows filled since its last delivered row
    std::uint64_t lostClosed = 0;               // datagrams of the gaps that data has closed
    StreamFigures figures;
    std::deque<FilledRange> pending;  // filled ranges not yet taken, in row order
    std::vector<Suspected> suspects;   // buffers far ahead, each continuing the one before
  };

  // Rows start .. end (exclusive) that every stream has filled and no buffer can reach any more:
  // they take no room in the rings and are written as zeros when taken.
  struct Blank {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };

  // Whether a buffer at `startRow` lies further ahead of its stream than any plausible loss.
  bool IsJump(const Stream& stream, std::int64_t startRow) const {
    return startRow > static_cast<std::int64_t>(stream.next) &&
           static_cast<std::uint64_t>(startRow) - stream.next > options_.maxJumpRows;
  }

  // Holds a buffer far ahead of its stream (its rows count as dropped meanwhile); once
  // kBuffersToTakeUp of them continue each other, the stream is taken up there.
  void Suspect(Stream& stream, Suspected buffer) {
    const std::uint64_t rows = buffer.payload.size() / (2u * stream.layout.columns);
    if (rows == 0) return;
    stream.figures.rowsDropped += rows;
    if (!stream.suspects.empty()) {
      const Suspected& last = stream.suspects.back();
      const std::int64_t lastEnd = last.startRow + static_cast<std::int64_t>(last.payload.size() / (2u * stream.layout.columns));
      if (buffer.startRow < lastEnd || static_cast<std::uint64_t>(buffer.startRow - lastEnd) > options_.maxLagRows) {
        ClearSuspects(stream);  // not a continuation: the ones before were outliers
      }
    }
    if (stream.suspects.empty()) ++suspecting_;
    stream.suspects.push_back(std::move(buffer));
    if (stream.suspects.size() >= kBuffersToTakeUp) TakeUp(stream);
  }

  void ClearSuspects(Stream& stream) {
    if (stream.suspects.empty()) return;
    stream.suspects.clear();
    --suspecting_;
  }

  // The stream's data goes on far ahead: every stream is filled up to the furthest row, the rows
  // from there to within maxLagRows of the new position become one blank, and the held buffers
  // are placed (the other streams' ones too, which may now be in line).
  void TakeUp(Stream& jumped) {
    const Suspected& first = jumped.suspects.front();
    const std::uint64_t start = static_cast<std::uint64_t>(first.startRow);
    const std::uint64_t blankEnd = std::min(start > options_.maxLagRows ? start - options_.maxLagRows : 0, options_.rowLimit);
    if (blankEnd > furthest_) {
      const std::uint64_t from = furthest_;
      for (Stream& s : streams_) Fill(s, from, first.arrival);
      blanks_.push_back({from, blankEnd});
      for (Stream& s : streams_) MarkFilled(s, blankEnd, first.arrival);
    }
    for (Stream* s = &jumped; s != nullptr; s = NextSuspecting()) {
      std::vector<Suspected> held;
      held.swap(s->suspects);
      --suspecting_;
      for (const Suspected& buffer : held) {
        if (IsJump(*s, buffer.startRow)) continue;  // still far ahead of its stream: stays dropped
        s->figures.rowsDropped -= buffer.payload.size() / (2u * s->layout.columns);
        Place(*s, buffer.startRow, buffer.extended, buffer.payload, buffer.arrival);
      }
    }
  }

  Stream* NextSuspecting() {
    if (suspecting_ == 0) return nullptr;
    for (Stream& s : streams_) {
      if (!s.suspects.empty()) return &s;
    }
    return nullptr;
  }

  // Places a buffer of the stream that starts at `startRow`, dropping what it already has.
  void Place(Stream& stream, std::int64_t startRow, std::int64_t extended, std::span<const std::uint8_t> payload,
             std::int64_t arrival) {
    const unsigned columns = stream.layout.columns;
    const std::uint64_t rows = payload.size() / (2u * columns);
    const auto next = static_cast<std::int64_t>(stream.next);
    const std::uint64_t skip = startRow < next ? static_cast<std::uint64_t>(next - startRow) : 0;
    stream.lastTimestamp = extended;
    latest_ = extended;
    if (skip >= rows) {
      stream.figures.rowsDropped += rows;
      return;
    }
    stream.rowsPerBuffer = std::max(stream.rowsPerBuffer, rows);
    const std::uint64_t first = static_cast<std::uint64_t>(startRow) + skip;
    Fill(stream, first, arrival);
    stream.figures.rowsDropped += skip;
    const std::uint64_t limit = options_.rowLimit;
    const std::uint64_t usable = first >= limit ? 0 : std::min(rows - skip, limit - first);
    if (usable > 0) {
      CloseGap(stream);
      Store(stream, first, payload.data() + skip * columns * 2, usable);
      stream.figures.rowsDelivered += usable;
      Advance(stream, first + usable, arrival);
    }
  }

  std::int64_t Unwrap(const Stream& stream, std::uint32_t timestamp) const {
    const std::int64_t reference = !stream.suspects.empty() ? stream.suspects.back().extended
                                   : stream.lastTimestamp  ? *stream.lastTimestamp
                                                           : latest_;
    return reference + static_cast<std::int32_t>(timestamp - static_cast<std::uint32_t>(reference));
  }

  // A stream that never delivered counts in the other streams' datagram size.
  std::uint64_t RowsPerDatagram(const Stream& stream) const {
    if (stream.rowsPerBuffer > 0) return stream.rowsPerBuffer;
    std::uint64_t largest = 1;
    for (const Stream& s : streams_) largest = std::max(largest, s.rowsPerBuffer);
    return largest;
  }

  void CloseGap(Stream& stream) {
    if (stream.openGap == 0) return;
    stream.lostClosed += DatagramsOfGap(stream.openGap, RowsPerDatagram(stream));
    stream.openGap = 0;
  }

  void Fill(Stream& stream, std::uint64_t until, std::int64_t arrival) {
    until = std::min(until, options_.rowLimit);
    if (until <= stream.next) return;
    Reserve(until);
    const unsigned columns = stream.layout.columns;
    const std::uint64_t end = Stored(until);
    for (std::uint64_t stored = Stored(stream.next); stored < end;) {
      const std::uint64_t slot = stored % capacity_;
      const std::uint64_t run = std::min(end - stored, capacity_ - slot);
      std::fill_n(stream.ring.data() + slot * columns, run * columns, std::uint16_t{0});
      stored += run;
    }
    MarkFilled(stream, until, arrival);
  }

  // Lists the stream's rows from its next up to `until` as filled and counts them.
  void MarkFilled(Stream& stream, std::uint64_t until, std::int64_t arrival) {
    const std::uint64_t count = until - stream.next;
    if (!stream.pending.empty() && stream.pending.back().firstRow + stream.pending.back().rows == stream.next) {
      stream.pending.back().rows += count;
    } else {
      stream.pending.push_back({static_cast<std::size_t>(&stream - streams_.data()), stream.layout.id, stream.next, count});
    }
    stream.openGap += count;
    stream.figures.rowsFilled += count;
    Advance(stream, until, arrival);
  }

  // Where row `row` (at least taken_) lies in the rings: its row less the blank rows before it.
  std::uint64_t Stored(std::uint64_t row) const {
    std::uint64_t stored = row - skippedPassed_;
    if (blanks_.empty()) [[likely]] return stored;
    for (const Blank& blank : blanks_) {
      if (row <= blank.start) break;
      stored -= std::min(row, blank.end) - blank.start;
    }
    return stored;
  }

  // The stream reached `next`; keeps the furthest and the ready row (the lowest `next`, with the
  // number of streams at it, so that it is found again only when the last of them moves on).
  void Advance(Stream& stream, std::uint64_t next, std::int64_t arrival) {
    const std::uint64_t before = stream.next;
    stream.next = next;
    furthest_ = std::max(furthest_, next);
    if (before != ready_ || --atReady_ > 0) return;
    ready_ = furthest_;
    for (const Stream& s : streams_) ready_ = std::min(ready_, s.next);
    atReady_ = 0;
    for (const Stream& s : streams_) atReady_ += s.next == ready_;
    if (ready_ > before) readyTimes_.emplace_back(ready_, arrival);
  }

  // Makes room in every stream's ring for the rows from taken_ up to `end` (exclusive).
  void Reserve(std::uint64_t end) {
    const std::uint64_t rows = Stored(end) - Stored(taken_);
    if (rows > capacity_) Grow(rows);
  }

  void Grow(std::uint64_t rows) {
    const std::uint64_t capacity = std::max({rows + rows / 2, capacity_ * 2, kInitialRows});
    for (Stream& stream : streams_) {
      const unsigned columns = stream.layout.columns;
      std::vector<std::uint16_t> ring(capacity * columns);
      for (std::uint64_t stored = Stored(taken_), end = Stored(stream.next); stored < end; ++stored) {
        std::memcpy(ring.data() + (stored % capacity) * columns, stream.ring.data() + (stored % capacity_) * columns, columns * 2);
      }
      stream.ring = std::move(ring);
    }
    capacity_ = capacity;
  }

  // Decodes `rows` rows of the stream's samples into its ring from row `first` on.
  void Store(Stream& stream, std::uint64_t first, const std::uint8_t* source, std::uint64_t rows) {
    Reserve(first + rows);
    const unsigned columns = stream.layout.columns;
    const std::uint64_t stored = Stored(first);  // no blank lies beyond a stream's next
    for (std::uint64_t done = 0; done < rows;) {
      const std::uint64_t slot = (stored + done) % capacity_;
      const std::uint64_t run = std::min(rows - done, capacity_ - slot);
      DecodeRun(source, run * columns, stream.ring.data() + slot * columns);
      source += run * columns * 2;
      done += run;
    }
  }

  // Writes rows `first` to `end` (exclusive), every stream's columns side by side, to `target`,
  // a tile of rows at a time; the rows of a blank are zeros.
  void Interleave(std::uint64_t first, std::uint64_t end, std::uint16_t* target) const {
    for (const Blank& blank : blanks_) {
      if (blank.start >= end) break;
      if (blank.end <= first) continue;
      if (first < blank.start) {
        InterleaveStored(Stored(first), blank.start - first, target);
        target += (blank.start - first) * columns_;
        first = blank.start;
      }
      const std::uint64_t zeros = std::min(end, blank.end) - first;
      std::fill_n(target, zeros * columns_, std::uint16_t{0});
      target += zeros * columns_;
      first += zeros;
    }
    if (first < end) InterleaveStored(Stored(first), end - first, target);
  }

  // Writes `rows` stored rows from ring position `stored` on, a tile of rows at a time.
  void InterleaveStored(std::uint64_t stored, std::uint64_t rows, std::uint16_t* target) const {
    for (const std::uint64_t end = stored + rows; stored < end;) {
      const std::uint64_t slot = stored % capacity_;
      const std::uint64_t run = std::min({end - stored, capacity_ - slot, kTileRows});
      for (std::size_t i = 0; i < streams_.size();) {
        const Stream& stream = streams_[i];
        const unsigned columns = stream.layout.columns;
        const std::uint16_t* from = stream.ring.data() + slot * columns;
        std::uint16_t* to = target + stream.column;
        if (columns == columns_) {
          std::memcpy(to, from, run * columns * 2);  // the only stream: rows are its samples
        } else if (columns == 1 && OneColumnStreamsFrom(i) >= 4) {
          // Four one-column streams, side by side in a row: one 8-byte store per row.
          const std::uint16_t* b = streams_[i + 1].ring.data() + slot;
          const std::uint16_t* c = streams_[i + 2].ring.data() + slot;
          const std::uint16_t* d = streams_[i + 3].ring.data() + slot;
          for (std::uint64_t r = 0; r < run; ++r) {
            const std::uint16_t four[4] = {from[r], b[r], c[r], d[r]};
            std::memcpy(to + r * columns_, four, sizeof four);
          }
          i += 4;
          continue;
        } else if (columns == 1) {
          for (std::uint64_t r = 0; r < run; ++r) to[r * columns_] = from[r];
        } else {
          for (std::uint64_t r = 0; r < run; ++r) std::memcpy(to + r * columns_, from + r * columns, columns * 2);
        }
        ++i;
      }
      target += run * columns_;
      stored += run;
    }
  }

  // The one-column streams from position `i` on, up to the first that is not (at most 4).
  std::size_t OneColumnStreamsFrom(std::size_t i) const {
    std::size_t n = 0;
    while (n < 4 && i + n < streams_.size() && streams_[i + n].layout.columns == 1) ++n;
    return n;
  }

  std::vector<Stream> streams_;
  RecordingEngineOptions options_;
  std::size_t columns_ = 0;
  std::uint64_t capacity_ = 0;  // rows each stream's ring holds
  std::deque<Blank> blanks_;    // blanks not yet taken, in row order
  std::uint64_t skippedPassed_ = 0;  // rows of the blanks taken
  std::size_t suspecting_ = 0;  // streams holding buffers far ahead
  std::uint64_t taken_ = 0;
  std::uint64_t ready_ = 0;
  std::size_t atReady_ = 0;
  std::uint64_t furthest_ = 0;
  std::optional<std::int64_t> origin_;
  std::int64_t latest_ = 0;
  std::optional<std::int64_t> firstArrival_;
  // (end, arrival): the rows before `end` became ready at `arrival`; entries past the taken rows.
  std::deque<std::pair<std::uint64_t, std::int64_t>> readyTimes_;
};

RecordingEngine::RecordingEngine(std::vector<StreamLayout> streams, RecordingEngineOptions options)
    : impl_(std::make_unique<Impl>(std::move(streams), options)) {}
RecordingEngine::~RecordingEngine() = default;
RecordingEngine::RecordingEngine(RecordingEngine&&) noexcept = default;
RecordingEngine& RecordingEngine::operator=(RecordingEngine&&) noexcept = default;

void RecordingEngine::Add(std::size_t stream, std::uint32_t timestamp, std::span<const std::uint8_t> payload,
                          std::int64_t arrival) {
  impl_->Add(stream, timestamp, payload, arrival);
}
void RecordingEngine::FillTo(std::uint64_t row, std::int64_t arrival) { impl_->FillTo(row, arrival); }
std::uint64_t RecordingEngine::RowsReady() const { return impl_->RowsReady(); }
std::uint64_t RecordingEngine::RowsTaken() const { return impl_->RowsTaken(); }
std::uint64_t RecordingEngine::FurthestRow() const { return impl_->FurthestRow(); }
bool RecordingEngine::LimitReached() const { return impl_->LimitReached(); }
BlockInfo RecordingEngine::Take(std::span<std::int16_t> out, std::uint64_t rows) { return impl_->Take(out, rows); }
BlockInfo RecordingEngine::Take(std::span<std::uint16_t> out, std::uint64_t rows) { return impl_->Take(out, rows); }
std::size_t RecordingEngine::streamCount() const { return impl_->StreamCount(); }
std::size_t RecordingEngine::columns() const { return impl_->Columns(); }
const StreamLayout& RecordingEngine::layout(std::size_t stream) const { return impl_->Layout(stream); }
StreamFigures RecordingEngine::figures(std::size_t stream) const { return impl_->Figures(stream); }
std::uint64_t RecordingEngine::DatagramsLost() const { return impl_->DatagramsLost(); }
std::optional<std::uint32_t> RecordingEngine::firstTimestamp() const { return impl_->FirstTimestamp(); }
std::optional<std::int64_t> RecordingEngine::firstArrival() const { return impl_->FirstArrival(); }

}  // namespace tavro
