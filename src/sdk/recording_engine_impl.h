#pragma once
// The inside of tavro::RecordingEngine, in two halves: placement (recording_engine.cpp: where a
// buffer's rows go by its time stamp, gaps, lag, jumps, loss figures) and the row store
// (recording_engine_rows.cpp: the streams' sample rings, blanks, the capacity and what is given up
// for it, taking rows out and copying the newest again).
//
// Rows, from the reader's side: rows before read_ were taken; rows read_ .. taken_ were given up
// for room and are taken as zeros; rows taken_ .. ready_ are held (or blank) and ready; beyond
// ready_ some streams have rows, up to furthest_. The rings hold the rows from Base() on: taken_,
// or fewer when Retain keeps rows for Latest.
//
// Thread safety: none (the engine's own rule).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavro/recording_engine.h"

namespace tavro {

class RecordingEngine::Impl {
 public:
  Impl(std::vector<StreamLayout> layouts, RecordingEngineOptions options);

  // Placement.
  void Add(std::size_t index, std::uint32_t timestamp, std::span<const std::uint8_t> payload, std::int64_t arrival);
  void FillTo(std::uint64_t row, std::int64_t arrival);
  void Begin(std::uint32_t timestamp, std::int64_t arrival);
  void PlaceRows(std::size_t index, std::uint64_t firstRow, const std::uint16_t* samples, std::size_t stride,
                 std::uint64_t rows, std::int64_t arrival);
  void SkipTo(std::uint64_t row, std::int64_t arrival);
  StreamFigures Figures(std::size_t index) const;
  std::uint64_t DatagramsLost() const;

  // The row store.
  BlockInfo Take(std::uint16_t* out, std::size_t outSize, std::uint64_t wanted);
  BlockInfo Latest(std::uint16_t* out, std::size_t outSize, std::uint64_t wanted) const;
  void SetCapacity(std::uint64_t rows) { options_.capacityRows = rows == 0 ? 1 : rows; }
  void Retain(std::uint64_t rows) { retain_ = rows; }
  std::uint64_t RowsHeld() const { return Stored(furthest_) - Stored(Base()); }
  std::uint64_t RowsOverrun() const { return overrunRows_; }
  const std::vector<OverrunRange>& Overruns() const { return overruns_; }

  std::uint64_t RowsReady() const { return ready_ - read_; }
  std::uint64_t RowsTaken() const { return read_; }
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
    // Its rows Base() .. next (exclusive) outside the blanks, row r at slot Stored(r) % capacity_,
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

  // Rows start .. end (exclusive) that every stream reached without storing them: they take no
  // room in the rings and are written as zeros when copied out.
  struct Blank {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };

  // Overrun rows not yet taken, with the arrival that made the first of them ready.
  struct PendingOverrun {
    OverrunRange range;
    std::int64_t arrival = 0;
  };

  // Placement (recording_engine.cpp).
  bool IsJump(const Stream& stream, std::int64_t startRow) const;
  void Suspect(Stream& stream, Suspected buffer);
  void ClearSuspects(Stream& stream);
  void TakeUp(Stream& jumped);
  Stream* NextSuspecting();
  void Place(Stream& stream, std::int64_t startRow, std::int64_t extended, std::span<const std::uint8_t> payload,
             std::int64_t arrival);
  std::int64_t Unwrap(const Stream& stream, std::uint32_t timestamp) const;
  std::uint64_t RowsPerDatagram(const Stream& stream) const;
  void CloseGap(Stream& stream);
  void KeepWithinLag(std::int64_t arrival);
  void Fill(Stream& stream, std::uint64_t until, std::int64_t arrival);
  void MarkFilled(Stream& stream, std::uint64_t until, std::int64_t arrival);
  // Every stream reaches `row` through a blank that starts at the furthest row (which every
  // stream is first brought to with Fill): filled (and counted lost) or, if not, overrun.
  void BlankTo(std::uint64_t row, bool filled, std::int64_t arrival);
  void Advance(Stream& stream, std::uint64_t next, std::int64_t arrival);

  // The row store (recording_engine_rows.cpp).
  std::uint64_t Base() const;
  std::uint64_t Stored(std::uint64_t row) const;
  void Reserve(std::uint64_t end);
  void MakeRoom(std::uint64_t end);
  void GiveUp(std::uint64_t rows);
  void Grow(std::uint64_t rows);
  void Zero(Stream& stream, std::uint64_t until);
  void Store(Stream& stream, std::uint64_t first, const std::uint8_t* source, std::uint64_t rows);
  void StoreRows(Stream& stream, std::uint64_t first, const std::uint16_t* source, std::size_t stride,
                 std::uint64_t rows);
  void NoteOverrun(std::uint64_t first, std::uint64_t rows, std::int64_t arrival);
  void Interleave(std::uint64_t first, std::uint64_t end, std::uint16_t* target) const;
  void InterleaveStored(std::uint64_t stored, std::uint64_t rows, std::uint16_t* target) const;
  std::size_t OneColumnStreamsFrom(std::size_t i) const;
  std::int64_t ArrivalOf(std::uint64_t row) const;
  std::uint32_t TimestampOf(std::uint64_t row) const;
  void ForgetBefore(std::uint64_t row);

  std::vector<Stream> streams_;
  RecordingEngineOptions options_;
  std::size_t columns_ = 0;
  std::uint64_t capacity_ = 0;       // rows each stream's ring holds
  std::deque<Blank> blanks_;         // blanks from Base() on, in row order
  std::uint64_t skippedPassed_ = 0;  // rows of the blanks before Base()
  std::size_t suspecting_ = 0;       // streams holding buffers far ahead
  std::uint64_t read_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t keptFrom_ = 0;       // Base() never goes back before it
  std::uint64_t retain_ = 0;
  std::uint64_t ready_ = 0;
  std::size_t atReady_ = 0;
  std::uint64_t furthest_ = 0;
  std::optional<std::int64_t> origin_;
  std::int64_t latest_ = 0;
  std::optional<std::int64_t> firstArrival_;
  // (end, arrival): the rows before `end` became ready at `arrival`; entries past Base().
  std::deque<std::pair<std::uint64_t, std::int64_t>> readyTimes_;
  std::deque<PendingOverrun> pendingOverruns_;
  std::vector<OverrunRange> overruns_;
  std::uint64_t overrunRows_ = 0;
};

}  // namespace tavro
