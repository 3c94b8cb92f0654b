#pragma once
// How the view takes rows from an acquisition: what has arrived, waiting briefly when nothing
// has, and the rows the acquisition had to give up because its reader fell behind. The one place
// that knows how the SDK is read, so that a change in its reading calls stays here.
//
// Raises tavro::Error as the acquisition does (a device that is gone, say).
#include <chrono>
#include <cstdint>
#include <vector>

#include "tavro/acquisition.h"

namespace tavrotool {

struct ArrivedRows {
  std::uint64_t rows = 0;
  std::uint64_t firstRow = 0;   // counted from the acquisition's row 0
  std::uint32_t timestamp = 0;  // device time stamp of the first row
};

// Up to into.size() / columns() rows into `into`, waiting up to `wait` for them.
ArrivedRows TakeArrivedRows(tavro::Acquisition& acquisition, std::vector<std::int16_t>& into,
                            std::chrono::milliseconds wait);

// Rows given up so far (zeros in place) because they were not read in time.
std::uint64_t RowsOverrun(const tavro::Acquisition& acquisition);

}  // namespace tavrotool
