// RecordingEngine's placement: where each buffer's rows go by its time stamp, what is filled for
// a gap, a lag or an outage, and the loss figures; and the public class's calls.
#include "tavro/recording_engine.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "sdk/recording_engine_impl.h"

namespace tavro {
namespace {

// Buffers of a stream, each continuing the one before, that make a jump beyond maxJumpRows
// trusted: the first one far ahead and the ones that follow it there.
constexpr std::size_t kBuffersToTakeUp = 3;

// The datagrams a gap of `rows` rows stands for, in datagrams of `perDatagram` rows: the nearest
// whole number, and at least one (a truncated buffer's missing rest, or one datagram that carried
// a few rows more than the others, are one datagram each).
std::uint64_t DatagramsOfGap(std::uint64_t rows, std::uint64_t perDatagram) {
  return std::max<std::uint64_t>(1, rows / perDatagram + (rows % perDatagram >= (perDatagram + 1) / 2 ? 1 : 0));
}

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

RecordingEngine::Impl::Impl(std::vector<StreamLayout> layouts, RecordingEngineOptions options) : options_(options) {
  if (options_.ticksPerRow == 0) options_.ticksPerRow = 1;
  if (options_.capacityRows == 0) options_.capacityRows = 1;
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

void RecordingEngine::Impl::Add(std::size_t index, std::uint32_t timestamp, std::span<const std::uint8_t> payload,
                                std::int64_t arrival) {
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
  KeepWithinLag(arrival);
}

void RecordingEngine::Impl::FillTo(std::uint64_t row, std::int64_t arrival) {
  row = std::min(row, options_.rowLimit);
  const std::uint64_t stored = std::min(row, furthest_);
  for (Stream& s : streams_) Fill(s, stored, arrival);
  if (row > furthest_) BlankTo(row, true, arrival);
}

void RecordingEngine::Impl::Begin(std::uint32_t timestamp, std::int64_t arrival) {
  if (origin_) return;
  origin_ = timestamp;
  latest_ = timestamp;
  firstArrival_ = arrival;
}

void RecordingEngine::Impl::PlaceRows(std::size_t index, std::uint64_t firstRow, const std::uint16_t* samples,
                                      std::size_t stride, std::uint64_t rows, std::int64_t arrival) {
  if (index >= streams_.size()) throw std::out_of_range("no stream at this position of the recording");
  Stream& stream = streams_[index];
  ++stream.figures.buffers;
  if (!origin_) Begin(0, arrival);
  const std::uint64_t skip = firstRow < stream.next ? std::min(rows, stream.next - firstRow) : 0;
  stream.figures.rowsDropped += skip;
  if (skip == rows) return;
  const std::uint64_t first = firstRow + skip;
  Fill(stream, first, arrival);
  const std::uint64_t limit = options_.rowLimit;
  const std::uint64_t usable = first >= limit ? 0 : std::min(rows - skip, limit - first);
  if (usable > 0) {
    stream.rowsPerBuffer = std::max(stream.rowsPerBuffer, rows);
    CloseGap(stream);
    StoreRows(stream, first, samples + skip * stride, stride, usable);
    stream.figures.rowsDelivered += usable;
    Advance(stream, first + usable, arrival);
  }
  KeepWithinLag(arrival);
}

void RecordingEngine::Impl::SkipTo(std::uint64_t row, std::int64_t arrival) {
  row = std::min(row, options_.rowLimit);
  if (row <= ready_) return;
  const std::uint64_t first = ready_;
  // Streams that lag behind the others are zeros up to where the others are (the columns that
  // have rows there keep them); past the furthest row every stream goes on through a blank.
  const std::uint64_t stored = std::min(row, furthest_);
  for (Stream& s : streams_) {
    if (s.next < stored) {
      Zero(s, stored);
      Advance(s, stored, arrival);
    }
  }
  if (row > furthest_) BlankTo(row, false, arrival);
  NoteOverrun(first, row - first, arrival);
}

void RecordingEngine::Impl::BlankTo(std::uint64_t row, bool filled, std::int64_t arrival) {
  const std::uint64_t from = furthest_;
  for (Stream& s : streams_) Fill(s, from, arrival);
  blanks_.push_back({from, row});
  for (Stream& s : streams_) {
    if (filled) {
      MarkFilled(s, row, arrival);
    } else {
      Advance(s, row, arrival);
    }
  }
}

StreamFigures RecordingEngine::Impl::Figures(std::size_t index) const {
  const Stream& stream = streams_.at(index);
  StreamFigures figures = stream.figures;
  figures.datagramsLost = stream.lostClosed;
  if (stream.openGap > 0) figures.datagramsLost += DatagramsOfGap(stream.openGap, RowsPerDatagram(stream));
  return figures;
}

std::uint64_t RecordingEngine::Impl::DatagramsLost() const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < streams_.size(); ++i) total += Figures(i).datagramsLost;
  return total;
}

// Whether a buffer at `startRow` lies further ahead of its stream than any plausible loss.
bool RecordingEngine::Impl::IsJump(const Stream& stream, std::int64_t startRow) const {
  return startRow > static_cast<std::int64_t>(stream.next) &&
         static_cast<std::uint64_t>(startRow) - stream.next > options_.maxJumpRows;
}

// Holds a buffer far ahead of its stream (its rows count as dropped meanwhile); once
// kBuffersToTakeUp of them continue each other, the stream is taken up there.
void RecordingEngine::Impl::Suspect(Stream& stream, Suspected buffer) {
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

void RecordingEngine::Impl::ClearSuspects(Stream& stream) {
  if (stream.suspects.empty()) return;
  stream.suspects.clear();
  --suspecting_;
}

// The stream's data goes on far ahead: every stream is filled up to the furthest row, the rows
// from there to within maxLagRows of the new position become one blank, and the held buffers
// are placed (the other streams' ones too, which may now be in line).
void RecordingEngine::Impl::TakeUp(Stream& jumped) {
  const Suspected& first = jumped.suspects.front();
  const std::uint64_t start = static_cast<std::uint64_t>(first.startRow);
  const std::uint64_t blankEnd = std::min(start > options_.maxLagRows ? start - options_.maxLagRows : 0, options_.rowLimit);
  if (blankEnd > furthest_) BlankTo(blankEnd, true, first.arrival);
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

RecordingEngine::Impl::Stream* RecordingEngine::Impl::NextSuspecting() {
  if (suspecting_ == 0) return nullptr;
  for (Stream& s : streams_) {
    if (!s.suspects.empty()) return &s;
  }
  return nullptr;
}

// Places a buffer of the stream that starts at `startRow`, dropping what it already has.
void RecordingEngine::Impl::Place(Stream& stream, std::int64_t startRow, std::int64_t extended,
                                  std::span<const std::uint8_t> payload, std::int64_t arrival) {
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

std::int64_t RecordingEngine::Impl::Unwrap(const Stream& stream, std::uint32_t timestamp) const {
  const std::int64_t reference = !stream.suspects.empty() ? stream.suspects.back().extended
                                 : stream.lastTimestamp  ? *stream.lastTimestamp
                                                         : latest_;
  return reference + static_cast<std::int32_t>(timestamp - static_cast<std::uint32_t>(reference));
}

// A stream that never delivered counts in the other streams' datagram size.
std::uint64_t RecordingEngine::Impl::RowsPerDatagram(const Stream& stream) const {
  if (stream.rowsPerBuffer > 0) return stream.rowsPerBuffer;
  std::uint64_t largest = 1;
  for (const Stream& s : streams_) largest = std::max(largest, s.rowsPerBuffer);
  return largest;
}

void RecordingEngine::Impl::CloseGap(Stream& stream) {
  if (stream.openGap == 0) return;
  stream.lostClosed += DatagramsOfGap(stream.openGap, RowsPerDatagram(stream));
  stream.openGap = 0;
}

// Keeps every stream within maxLagRows of the furthest.
void RecordingEngine::Impl::KeepWithinLag(std::int64_t arrival) {
  if (furthest_ - ready_ <= options_.maxLagRows) return;
  const std::uint64_t target = furthest_ - options_.maxLagRows;
  for (Stream& s : streams_) Fill(s, target, arrival);
}

void RecordingEngine::Impl::Fill(Stream& stream, std::uint64_t until, std::int64_t arrival) {
  until = std::min(until, options_.rowLimit);
  if (until <= stream.next) return;
  Zero(stream, until);
  MarkFilled(stream, until, arrival);
}

// Lists the stream's rows from its next up to `until` as filled and counts them.
void RecordingEngine::Impl::MarkFilled(Stream& stream, std::uint64_t until, std::int64_t arrival) {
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

// The stream reached `next`; keeps the furthest and the ready row (the lowest `next`, with the
// number of streams at it, so that it is found again only when the last of them moves on).
void RecordingEngine::Impl::Advance(Stream& stream, std::uint64_t next, std::int64_t arrival) {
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
void RecordingEngine::Begin(std::uint32_t timestamp, std::int64_t arrival) { impl_->Begin(timestamp, arrival); }
void RecordingEngine::PlaceRows(std::size_t stream, std::uint64_t firstRow, const std::uint16_t* samples,
                                std::size_t stride, std::uint64_t rows, std::int64_t arrival) {
  impl_->PlaceRows(stream, firstRow, samples, stride, rows, arrival);
}
void RecordingEngine::SkipTo(std::uint64_t row, std::int64_t arrival) { impl_->SkipTo(row, arrival); }
void RecordingEngine::SetCapacity(std::uint64_t rows) { impl_->SetCapacity(rows); }
void RecordingEngine::Retain(std::uint64_t rows) { impl_->Retain(rows); }
std::uint64_t RecordingEngine::RowsReady() const { return impl_->RowsReady(); }
std::uint64_t RecordingEngine::RowsTaken() const { return impl_->RowsTaken(); }
std::uint64_t RecordingEngine::RowsHeld() const { return impl_->RowsHeld(); }
std::uint64_t RecordingEngine::FurthestRow() const { return impl_->FurthestRow(); }
bool RecordingEngine::LimitReached() const { return impl_->LimitReached(); }
BlockInfo RecordingEngine::Take(std::span<std::int16_t> out, std::uint64_t rows) {
  return impl_->Take(reinterpret_cast<std::uint16_t*>(out.data()), out.size(), rows);
}
BlockInfo RecordingEngine::Take(std::span<std::uint16_t> out, std::uint64_t rows) {
  return impl_->Take(out.data(), out.size(), rows);
}
BlockInfo RecordingEngine::Latest(std::span<std::int16_t> out, std::uint64_t rows) const {
  return impl_->Latest(reinterpret_cast<std::uint16_t*>(out.data()), out.size(), rows);
}
BlockInfo RecordingEngine::Latest(std::span<std::uint16_t> out, std::uint64_t rows) const {
  return impl_->Latest(out.data(), out.size(), rows);
}
std::size_t RecordingEngine::streamCount() const { return impl_->StreamCount(); }
std::size_t RecordingEngine::columns() const { return impl_->Columns(); }
const StreamLayout& RecordingEngine::layout(std::size_t stream) const { return impl_->Layout(stream); }
StreamFigures RecordingEngine::figures(std::size_t stream) const { return impl_->Figures(stream); }
std::uint64_t RecordingEngine::DatagramsLost() const { return impl_->DatagramsLost(); }
std::uint64_t RecordingEngine::RowsOverrun() const { return impl_->RowsOverrun(); }
const std::vector<OverrunRange>& RecordingEngine::Overruns() const { return impl_->Overruns(); }
std::optional<std::uint32_t> RecordingEngine::firstTimestamp() const { return impl_->FirstTimestamp(); }
std::optional<std::int64_t> RecordingEngine::firstArrival() const { return impl_->FirstArrival(); }

}  // namespace tavro
