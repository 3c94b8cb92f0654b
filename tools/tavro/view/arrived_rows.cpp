#include "view/arrived_rows.h"

#include <span>

namespace tavrotool {

ArrivedRows TakeArrivedRows(tavro::Acquisition& acquisition, std::vector<std::int16_t>& into,
                            std::chrono::milliseconds wait) {
  acquisition.WaitAvailable(1, wait);
  // What is there, up to what `into` holds; every loss comes back as zeros in place.
  const tavro::Block block = acquisition.Read(std::span<std::int16_t>(into), into.size() / acquisition.columns(),
                                              std::chrono::milliseconds(0));
  return {block.rows, block.firstRow, block.timestamp};
}

std::uint64_t RowsOverrun(const tavro::Acquisition& acquisition) { return acquisition.RowsOverrun(); }

}  // namespace tavrotool
