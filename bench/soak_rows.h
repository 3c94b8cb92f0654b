#pragma once
// What a block reader of one soak round must have read, row by row, and the check of what it did
// read. The model (soak_model.h) gives, per stream, the datagrams the session accepted; placed on
// the acquisition's time line from its row 0 (the first sample of the first buffer that arrived,
// which the first block's time stamp tells), they say which rows of which stream the device
// delivered. Every other row is zeros: filled for the stream, or, where the reader fell further
// behind than its buffer, overrun for every column.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sample_function.h"
#include "soak_model.h"

namespace tavrosoak {

// One stream of a block-read acquisition, as the model replayed it.
struct StreamRows {
  std::uint32_t id = 0;
  unsigned columns = 1;  // 32 for the front-panel analog input block, whose frames are rows
  std::vector<Arrival> accepted;
  std::uint64_t refusedSamples = 0;
};

class RowModel {
 public:
  // `ticksPerRow`: time-stamp units per row (32 for the front-panel block, 1 otherwise).
  RowModel(std::vector<StreamRows> streams, std::uint32_t ticksPerRow)
      : streams_(std::move(streams)), ticksPerRow_(ticksPerRow) {}

  // Puts the accepted datagrams on the time line whose row 0 carries `timestampOfRow0`.
  void Anchor(std::uint32_t timestampOfRow0) {
    row0_ = timestampOfRow0;
    delivered_.assign(streams_.size(), {});
    dropped_.assign(streams_.size(), 0);
    end_ = 0;
    for (std::size_t s = 0; s < streams_.size(); ++s) {
      const StreamRows& stream = streams_[s];
      std::vector<bool>& rows = delivered_[s];
      dropped_[s] = stream.refusedSamples / stream.columns;
      for (const Arrival& a : stream.accepted) {
        const std::uint64_t carried = a.samples / stream.columns;
        for (std::uint64_t k = 0; k < carried; ++k) {
          const std::int64_t tick = static_cast<std::int64_t>(a.timestamp) + static_cast<std::int64_t>(k * ticksPerRow_);
          if (tick < static_cast<std::int64_t>(row0_)) {
            ++dropped_[s];  // before row 0
            continue;
          }
          const std::uint64_t row = static_cast<std::uint64_t>(tick - row0_) / ticksPerRow_;
          if (rows.size() <= row) rows.resize(row + 1, false);
          if (rows[row]) {
            ++dropped_[s];  // overlaps what the stream already has
            continue;
          }
          rows[row] = true;
          end_ = std::max(end_, row + 1);
        }
      }
    }
  }

  // One past the last row any stream delivered.
  std::uint64_t endRow() const { return end_; }
  std::size_t streams() const { return streams_.size(); }
  const StreamRows& stream(std::size_t s) const { return streams_[s]; }
  std::uint32_t row0() const { return row0_; }
  bool Delivered(std::size_t s, std::uint64_t row) const { return row < delivered_[s].size() && delivered_[s][row]; }
  // Rows of the stream dropped: refused as repeated or old, before row 0, or overlapping.
  std::uint64_t Dropped(std::size_t s) const { return dropped_[s]; }
  // The longest run of rows before endRow() that some stream never delivered: while the device
  // left a stream silent that long, nothing arrived to fill a paused consumer's buffer.
  std::uint64_t LongestGap() const {
    std::uint64_t longest = 0;
    for (const std::vector<bool>& rows : delivered_) {
      std::uint64_t run = 0;
      for (std::uint64_t row = 0; row < end_; ++row) {
        run = row < rows.size() && rows[row] ? 0 : run + 1;
        longest = std::max(longest, run);
      }
    }
    return longest;
  }

  // The sample the device sent at `row`, column `column` of stream `s`.
  std::uint16_t Sample(std::size_t s, std::uint64_t row, unsigned column) const {
    const StreamRows& stream = streams_[s];
    const std::uint64_t tick = row0_ + row * ticksPerRow_;
    if (stream.id == tavrosim::kPanelAnalogStreamId) {
      return tavrosim::PanelSample(static_cast<std::uint32_t>(tick / tavrosim::kPanelFrameSamples), column);
    }
    return tavrosim::StreamSample(stream.id, static_cast<std::uint32_t>(tick));
  }

 private:
  std::vector<StreamRows> streams_;
  std::uint32_t ticksPerRow_;
  std::uint32_t row0_ = 0;
  std::vector<std::vector<bool>> delivered_;
  std::vector<std::uint64_t> dropped_;
  std::uint64_t end_ = 0;
};

// One block as a reader took it: consecutive rows, row by row, and the rows it says are zeros.
struct ReadBlock {
  std::uint64_t firstRow = 0;
  std::uint64_t rows = 0;
  std::vector<std::uint16_t> samples;  // rows x columns
  // Per stream, the block's rows listed as zeros (rows counted from the run's row 0).
  struct Range {
    std::size_t stream = 0;
    std::uint64_t firstRow = 0, rows = 0;
  };
  std::vector<Range> filled;
  std::vector<Range> overrun;  // whole rows (the stream is not looked at)
  // A reader that lists the rows given up among each stream's filled rows (the automation
  // interface's BlockFilledRanges): a row listed for every stream that the model says some stream
  // delivered is taken as given up.
  bool overrunAmongFilled = false;
};

// What checking one acquisition's blocks found.
struct RowCheck {
  std::uint64_t rows = 0;         // rows checked
  std::uint64_t overrunRows = 0;  // rows found given up
  std::vector<std::uint64_t> filledRows;  // per stream, outside the rows given up
  std::vector<std::string> mismatches;    // the first few

  void Mismatch(const std::string& what) {
    ++mismatchCount;
    if (mismatches.size() < 5) mismatches.push_back(what);
  }
  std::uint64_t mismatchCount = 0;
};

inline bool Listed(const std::vector<ReadBlock::Range>& ranges, std::size_t stream, std::uint64_t row, bool anyStream) {
  for (const ReadBlock::Range& r : ranges) {
    if ((anyStream || r.stream == stream) && row >= r.firstRow && row < r.firstRow + r.rows) return true;
  }
  return false;
}

// Checks consecutive blocks against the model, row by row and column by column.
inline RowCheck CheckBlocks(const RowModel& model, const std::vector<ReadBlock>& blocks) {
  RowCheck check;
  check.filledRows.assign(model.streams(), 0);
  unsigned columns = 0;
  for (std::size_t s = 0; s < model.streams(); ++s) columns += model.stream(s).columns;
  std::uint64_t next = 0;
  for (const ReadBlock& block : blocks) {
    if (block.firstRow != next) {
      check.Mismatch("a block begins at row " + std::to_string(block.firstRow) + ", not " + std::to_string(next));
    }
    next = block.firstRow + block.rows;
    for (std::uint64_t i = 0; i < block.rows; ++i) {
      const std::uint64_t row = block.firstRow + i;
      const std::uint16_t* samples = &block.samples[i * columns];
      bool overrun = Listed(block.overrun, 0, row, true);
      if (block.overrunAmongFilled && !overrun) {
        bool everyStream = true, someDelivered = false;
        for (std::size_t s = 0; s < model.streams(); ++s) {
          everyStream = everyStream && Listed(block.filled, s, row, false);
          someDelivered = someDelivered || model.Delivered(s, row);
        }
        overrun = everyStream && someDelivered;
      }
      ++check.rows;
      check.overrunRows += overrun;
      unsigned column = 0;
      for (std::size_t s = 0; s < model.streams(); ++s) {
        const unsigned width = model.stream(s).columns;
        const bool delivered = !overrun && model.Delivered(s, row);
        if (!overrun && Listed(block.filled, s, row, false) == delivered) {
          check.Mismatch("stream " + std::to_string(model.stream(s).id) + " row " + std::to_string(row) +
                         (delivered ? ": delivered, but listed as filled" : ": not delivered, but not listed as filled"));
        }
        if (!overrun && !delivered) ++check.filledRows[s];
        for (unsigned c = 0; c < width; ++c, ++column) {
          const std::uint16_t want = delivered ? model.Sample(s, row, c) : 0;
          if (samples[column] != want) {
            check.Mismatch("stream " + std::to_string(model.stream(s).id) + " row " + std::to_string(row) + " column " +
                           std::to_string(c) + ": " + std::to_string(samples[column]) + ", expected " + std::to_string(want));
          }
        }
      }
    }
  }
  return check;
}

}  // namespace tavrosoak
