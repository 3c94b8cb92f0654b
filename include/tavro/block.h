#pragma once
// tavro::Block: what one read of an acquisition delivered, beside the samples it copied into the
// caller's memory (rows x columns, row by row).
//
// Rows count from the first row of the acquisition's run: row n is n / rate after row 0,
// whatever was lost on the way. Rows the device or the network lost are zeros listed in
// `filled` (per stream); rows this reader never got because it fell further behind than its
// buffer holds (or, through a hub, than the hub would keep for it) are zeros listed in `overrun`
// (whole rows). Neither shifts a later row.
#include <chrono>
#include <cstdint>
#include <vector>

#include "tavro/recording_engine.h"

namespace tavro {

using HostTime = std::chrono::system_clock::time_point;

struct Block {
  std::uint64_t rows = 0;       // rows delivered, at most as many as asked
  std::uint64_t firstRow = 0;   // the block's row 0, counted from the run's first row
  std::uint32_t timestamp = 0;  // device time stamp of the block's row 0
  // Host UTC time of the block's row 0: when the data that made it whole arrived.
  HostTime arrival;
  std::vector<FilledRange> filled;    // rows of the block that no buffer delivered (zeros), per stream
  std::vector<OverrunRange> overrun;  // rows of the block given up (zeros in every column)

  // The rows of `overrun`: they come first in a block read after the reader fell behind.
  std::uint64_t overrunRows() const {
    std::uint64_t rows = 0;
    for (const OverrunRange& range : overrun) rows += range.rows;
    return rows;
  }
};

}  // namespace tavro
