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
    const unsigned columns = stream.layout.columns;
    const std::uint64_t rows = payload.size() / (2u * columns);
    ++stream.figures.buffers;
    if (!origin_) {
      origin_ = timestamp;
      latest_ = timestamp;
      firstArrival_ = arrival;
    }
    const std::int64_t extended = Unwrap(stream, timestamp);
    // Rows before row 0 are cut off; floor division keeps a misaligned stamp on its row.
    const std::int64_t startRow = FloorDivide(extended - *origin_, options_.ticksPerRow);
    const auto next = static_cast<std::int64_t>(stream.next);
    std::uint64_t skip = 0;
    if (startRow < next) {
      skip = static_cast<std::uint64_t>(next - startRow);
    } else if (static_cast<std::uint64_t>(startRow - next) > options_.maxJumpRows) {
      // Far beyond anything a loss the component's sequence check lets through: not trusted.
      stream.figures.rowsDropped += rows;
      return;
    }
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
  struct Stream {
    StreamLayout layout;
    std::size_t column = 0;                     // its first column in a row
    // Its rows taken_ .. next (exclusive), row r at slot r % capacity_, its columns each.
    std::vector<std::uint16_t> ring;
    std::uint64_t next = 0;                     // the row after the last one delivered or filled
    std::optional<std::int64_t> lastTimestamp;  // extended (unwrapped) time stamp
    std::uint64_t rowsPerBuffer = 0;            // rows of its largest buffer: one datagram's worth
    std::uint64_t openGap = 0;                  // rows filled since its last delivered row
    std::uint64_t lostClosed = 0;               // datagrams of the gaps that data has closed
    StreamFigures figures;
    std::deque<FilledRange> pending;  // filled ranges not yet taken, in row order
  };

  std::int64_t Unwrap(const Stream& stream, std::uint32_t timestamp) const {
    const std::int64_t reference = stream.lastTimestamp ? *stream.lastTimestamp : latest_;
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
    const std::uint64_t count = until - stream.next;
    Reserve(until);
    const unsigned columns = stream.layout.columns;
    for (std::uint64_t row = stream.next; row < until;) {
      const std::uint64_t slot = row % capacity_;
      const std::uint64_t run = std::min(until - row, capacity_ - slot);
      std::fill_n(stream.ring.data() + slot * columns, run * columns, std::uint16_t{0});
      row += run;
    }
    if (!stream.pending.empty() && stream.pending.back().firstRow + stream.pending.back().rows == stream.next) {
      stream.pending.back().rows += count;
    } else {
      stream.pending.push_back({static_cast<std::size_t>(&stream - streams_.data()), stream.layout.id, stream.next, count});
    }
    stream.openGap += count;
    stream.figures.rowsFilled += count;
    Advance(stream, until, arrival);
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
    if (end - taken_ > capacity_) Grow(end - taken_);
  }

  void Grow(std::uint64_t rows) {
    const std::uint64_t capacity = std::max({rows + rows / 2, capacity_ * 2, kInitialRows});
    for (Stream& stream : streams_) {
      const unsigned columns = stream.layout.columns;
      std::vector<std::uint16_t> ring(capacity * columns);
      for (std::uint64_t row = taken_; row < stream.next; ++row) {
        std::memcpy(ring.data() + (row % capacity) * columns, stream.ring.data() + (row % capacity_) * columns, columns * 2);
      }
      stream.ring = std::move(ring);
    }
    capacity_ = capacity;
  }

  // Decodes `rows` rows of the stream's samples into its ring from row `first` on.
  void Store(Stream& stream, std::uint64_t first, const std::uint8_t* source, std::uint64_t rows) {
    const std::uint64_t end = first + rows;
    Reserve(end);
    const unsigned columns = stream.layout.columns;
    for (std::uint64_t row = first; row < end;) {
      const std::uint64_t slot = row % capacity_;
      const std::uint64_t run = std::min(end - row, capacity_ - slot);
      DecodeRun(source, run * columns, stream.ring.data() + slot * columns);
      source += run * columns * 2;
      row += run;
    }
  }

  // Writes rows `first` to `end` (exclusive), every stream's columns side by side, to `target`,
  // a tile of rows at a time.
  void Interleave(std::uint64_t first, std::uint64_t end, std::uint16_t* target) const {
    for (std::uint64_t row = first; row < end;) {
      const std::uint64_t slot = row % capacity_;
      const std::uint64_t run = std::min({end - row, capacity_ - slot, kTileRows});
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
      row += run;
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
