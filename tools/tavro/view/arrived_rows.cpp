#include "view/arrived_rows.h"

#include <span>

namespace tavrotool {

ArrivedRows TakeArrivedRows(tavro::Acquisition& acquisition, std::vector<std::int16_t>& into,
                            std::chrono::milliseconds wait) {
  // Read returns what is ready once the wait has passed; every loss comes back as zeros in place.
  const tavro::Block block =
      acquisition.Read(std::span<std::int16_t>(into), into.size() / acquisition.columns(), wait);
  return {block.rows, block.firstRow, block.timestamp};
}

// The acquisition reads only while it is asked to, so rows it could not take in time are lost
// on the way in and counted among the datagrams lost; none are given up as overrun.
std::uint64_t RowsOverrun(const tavro::Acquisition&) { return 0; }

}  // namespace tavrotool
