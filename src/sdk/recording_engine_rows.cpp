// RecordingEngine's row store: the streams' sample rings, the rows they hold and give up for
// room, and copying rows out of them, row by row.
#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "sdk/recording_engine_impl.h"

namespace tavro {
namespace {

// Rows the streams' sample rings hold at first; they grow (up to the capacity, unless streams
// that are not ready need more) whenever the rows held need more.
constexpr std::uint64_t kInitialRows = 8192;
// Rows interleaved at a time into a block: a tile of every stream's samples for that many rows
// stays in the first-level cache while it is written, and each stream's part is read in a run.
constexpr std::uint64_t kTileRows = 64;

// `count` little-endian 16-bit samples from `source`, side by side in `target`.
void DecodeRun(const std::uint8_t* source, std::uint64_t count, std::uint16_t* target) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(target, source, count * 2);
  } else {
    for (std::uint64_t i = 0; i < count; ++i, source += 2) target[i] = static_cast<std::uint16_t>(source[0] | (source[1] << 8));
  }
}

}  // namespace

// The first row the rings hold: the first not taken, or an earlier one kept for Latest, never
// before a row whose room may have been used again.
std::uint64_t RecordingEngine::Impl::Base() const {
  const std::uint64_t kept = ready_ > retain_ ? ready_ - retain_ : 0;
  return std::max(keptFrom_, std::min(taken_, kept));
}

// Where row `row` (at least Base()) lies in the rings: its row less the blank rows before it.
std::uint64_t RecordingEngine::Impl::Stored(std::uint64_t row) const {
  std::uint64_t stored = row - skippedPassed_;
  if (blanks_.empty()) [[likely]] return stored;
  for (const Blank& blank : blanks_) {
    if (row <= blank.start) break;
    stored -= std::min(row, blank.end) - blank.start;
  }
  return stored;
}

// Makes room in every stream's ring for the rows from Base() up to `end` (exclusive), giving up
// rows first where that is more than the capacity.
void RecordingEngine::Impl::Reserve(std::uint64_t end) {
  if (Stored(end) - Stored(Base()) > options_.capacityRows) MakeRoom(end);
  keptFrom_ = Base();  // the room of the rows before it may be used again from here on
  const std::uint64_t rows = Stored(end) - Stored(keptFrom_);
  if (rows > capacity_) Grow(rows);
}

// Rows kept for Latest go first, then the oldest rows not taken, until the rows up to `end` fit
// in the capacity. Rows that are not ready cannot go: a stream lagging behind holds them, which
// the lag rule bounds.
void RecordingEngine::Impl::MakeRoom(std::uint64_t end) {
  for (;;) {
    const std::uint64_t held = Stored(end) - Stored(Base());
    if (held <= options_.capacityRows) return;
    const std::uint64_t excess = held - options_.capacityRows;
    if (const std::uint64_t base = Base(); base < taken_) {
      keptFrom_ = std::min(taken_, base + excess);
    } else if (ready_ > taken_) {
      GiveUp(std::min(excess, ready_ - taken_));
    } else {
      return;
    }
  }
}

// Gives up the `rows` oldest rows not taken (rows <= ready_ - taken_): their room goes, they are
// taken as zeros, and their filled ranges are no longer listed (they are overrun now).
void RecordingEngine::Impl::GiveUp(std::uint64_t rows) {
  const std::uint64_t end = taken_ + rows;
  NoteOverrun(taken_, rows, ArrivalOf(taken_));
  for (Stream& stream : streams_) {
    while (!stream.pending.empty() && stream.pending.front().firstRow < end) {
      FilledRange& range = stream.pending.front();
      const std::uint64_t rangeEnd = range.firstRow + range.rows;
      if (rangeEnd > end) {
        range.rows = rangeEnd - end;
        range.firstRow = end;
        break;
      }
      stream.pending.pop_front();
    }
  }
  taken_ = end;
  keptFrom_ = taken_;  // nothing before rows given up is kept for Latest
  ForgetBefore(Base());
}

void RecordingEngine::Impl::NoteOverrun(std::uint64_t first, std::uint64_t rows, std::int64_t arrival) {
  if (rows == 0) return;
  overrunRows_ += rows;
  if (!overruns_.empty() && overruns_.back().firstRow + overruns_.back().rows == first) {
    overruns_.back().rows += rows;
  } else {
    overruns_.push_back({first, rows});
  }
  if (!pendingOverruns_.empty() && pendingOverruns_.back().range.firstRow + pendingOverruns_.back().range.rows == first) {
    pendingOverruns_.back().range.rows += rows;
  } else {
    pendingOverruns_.push_back({{first, rows}, arrival});
  }
}

// Drops what concerns only rows before `row` (at most Base()): blanks and ready times.
void RecordingEngine::Impl::ForgetBefore(std::uint64_t row) {
  while (!blanks_.empty() && blanks_.front().end <= row) {
    skippedPassed_ += blanks_.front().end - blanks_.front().start;
    blanks_.pop_front();
  }
  while (!readyTimes_.empty() && readyTimes_.front().first <= row) readyTimes_.pop_front();
}

void RecordingEngine::Impl::Grow(std::uint64_t rows) {
  // Beyond the capacity only as far as needed: that is what the rows not yet ready take.
  const std::uint64_t wanted = std::max({rows + rows / 2, capacity_ * 2, kInitialRows});
  const std::uint64_t capacity = std::max(rows, std::min(wanted, options_.capacityRows));
  const std::uint64_t base = Stored(Base());
  for (Stream& stream : streams_) {
    const unsigned columns = stream.layout.columns;
    std::vector<std::uint16_t> ring(capacity * columns);
    for (std::uint64_t stored = base, end = Stored(stream.next); stored < end; ++stored) {
      std::memcpy(ring.data() + (stored % capacity) * columns, stream.ring.data() + (stored % capacity_) * columns, columns * 2);
    }
    stream.ring = std::move(ring);
  }
  capacity_ = capacity;
}

// Writes zeros into the stream's ring from its next row up to `until` (not past the furthest
// row of any stream, so no blank lies in between).
void RecordingEngine::Impl::Zero(Stream& stream, std::uint64_t until) {
  Reserve(until);
  const unsigned columns = stream.layout.columns;
  const std::uint64_t end = Stored(until);
  for (std::uint64_t stored = Stored(stream.next); stored < end;) {
    const std::uint64_t slot = stored % capacity_;
    const std::uint64_t run = std::min(end - stored, capacity_ - slot);
    std::fill_n(stream.ring.data() + slot * columns, run * columns, std::uint16_t{0});
    stored += run;
  }
}

// Decodes `rows` rows of the stream's samples into its ring from row `first` on.
void RecordingEngine::Impl::Store(Stream& stream, std::uint64_t first, const std::uint8_t* source, std::uint64_t rows) {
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

// Copies `rows` rows of the stream's columns, `stride` samples apart in `source`, into its ring
// from row `first` on.
void RecordingEngine::Impl::StoreRows(Stream& stream, std::uint64_t first, const std::uint16_t* source,
                                      std::size_t stride, std::uint64_t rows) {
  Reserve(first + rows);
  const unsigned columns = stream.layout.columns;
  const std::uint64_t stored = Stored(first);
  // A run at a time, up to the ring's end. A hub's consumer places each channel of a message as a
  // one-column stream (1,280 of them for two wide headstages): a plain strided copy, not a call
  // and a division per sample.
  for (std::uint64_t done = 0; done < rows;) {
    const std::uint64_t slot = (stored + done) % capacity_;
    const std::uint64_t run = std::min(rows - done, capacity_ - slot);
    std::uint16_t* to = stream.ring.data() + slot * columns;
    if (columns == 1) {
      for (std::uint64_t r = 0; r < run; ++r) to[r] = source[r * stride];
    } else {
      for (std::uint64_t r = 0; r < run; ++r) std::memcpy(to + r * columns, source + r * stride, columns * 2);
    }
    source += run * stride;
    done += run;
  }
}

BlockInfo RecordingEngine::Impl::Take(std::uint16_t* out, std::size_t outSize, std::uint64_t wanted) {
  if (columns_ != 0 && outSize / columns_ < wanted) {
    throw std::length_error("the block holds fewer samples than rows x columns");
  }
  const std::uint64_t rows = std::min(wanted, ready_ - read_);
  BlockInfo info;
  info.firstRow = read_;
  info.rows = rows;
  info.timestamp = TimestampOf(read_);
  if (rows == 0) return info;
  info.arrival = ArrivalOf(read_);
  const std::uint64_t end = read_ + rows;
  // Rows given up come first, as zeros; the rest are the rings' (blanks as zeros).
  const std::uint64_t zeros = std::min(end, taken_) - std::min(read_, taken_);
  std::fill_n(out, zeros * columns_, std::uint16_t{0});
  if (end > taken_) {
    Interleave(taken_, end, out + zeros * columns_);
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      std::deque<FilledRange>& pending = streams_[i].pending;
      while (!pending.empty() && pending.front().firstRow < end) {
        FilledRange& range = pending.front();
        const std::uint64_t rangeEnd = range.firstRow + range.rows;
        info.filled.push_back({i, range.streamId, range.firstRow, std::min(rangeEnd, end) - range.firstRow});
        if (rangeEnd > end) {
          range.rows = rangeEnd - end;
          range.firstRow = end;
          break;
        }
        pending.pop_front();
      }
    }
    taken_ = end;
  }
  read_ = end;
  while (!pendingOverruns_.empty() && pendingOverruns_.front().range.firstRow < end) {
    OverrunRange& range = pendingOverruns_.front().range;
    const std::uint64_t rangeEnd = range.firstRow + range.rows;
    info.overrun.push_back({range.firstRow, std::min(rangeEnd, end) - range.firstRow});
    if (rangeEnd > end) {
      range.rows = rangeEnd - end;
      range.firstRow = end;
      break;
    }
    pendingOverruns_.pop_front();
  }
  keptFrom_ = Base();
  ForgetBefore(keptFrom_);
  return info;
}

BlockInfo RecordingEngine::Impl::Latest(std::uint16_t* out, std::size_t outSize, std::uint64_t wanted) const {
  if (columns_ != 0 && outSize / columns_ < wanted) {
    throw std::length_error("the block holds fewer samples than rows x columns");
  }
  const std::uint64_t rows = std::min(wanted, ready_ - Base());
  BlockInfo info;
  info.firstRow = ready_ - rows;
  info.rows = rows;
  info.timestamp = TimestampOf(info.firstRow);
  if (rows == 0) return info;
  info.arrival = ArrivalOf(info.firstRow);
  Interleave(info.firstRow, ready_, out);
  return info;
}

// The arrival that made row `row` ready (for rows given up, the one of their first row).
std::int64_t RecordingEngine::Impl::ArrivalOf(std::uint64_t row) const {
  if (row < taken_) {
    for (const PendingOverrun& overrun : pendingOverruns_) {
      if (row < overrun.range.firstRow + overrun.range.rows) return overrun.arrival;
    }
  }
  for (const auto& [end, arrival] : readyTimes_) {
    if (end > row) return arrival;
  }
  return 0;
}

// The device time stamp of row `row`: the first stamp plus its rows' ticks, modulo 2^32.
std::uint32_t RecordingEngine::Impl::TimestampOf(std::uint64_t row) const {
  if (!origin_) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*origin_) + row * options_.ticksPerRow);
}

// Writes rows `first` to `end` (exclusive), every stream's columns side by side, to `target`,
// a tile of rows at a time; the rows of a blank are zeros.
void RecordingEngine::Impl::Interleave(std::uint64_t first, std::uint64_t end, std::uint16_t* target) const {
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
void RecordingEngine::Impl::InterleaveStored(std::uint64_t stored, std::uint64_t rows, std::uint16_t* target) const {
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
std::size_t RecordingEngine::Impl::OneColumnStreamsFrom(std::size_t i) const {
  std::size_t n = 0;
  while (n < 4 && i + n < streams_.size() && streams_[i + n].layout.columns == 1) ++n;
  return n;
}

}  // namespace tavro
