/*
 * Builds the mask in blocks of rows to bound memory, setting the bits of all streams and then
 * clearing those of filled rows.
 */
#include "validity_mask.h"

#include <algorithm>
#include <vector>

#include "recording_description.h"
#include "sample_file.h"

namespace tavrotool {

constexpr std::uint64_t kRowsPerWrite = 65536;

void WriteValidityMask(const std::string& path, const RecordingDescription& d) {
  const std::size_t rowBytes = MaskBytesPerRow(d.streams.size());
  ByteFile file(path);
  std::vector<std::uint8_t> block;
  for (std::uint64_t row = 0; row < d.samplesWritten; row += kRowsPerWrite) {
    const std::uint64_t rows = std::min(kRowsPerWrite, d.samplesWritten - row);
    block.assign(rows * rowBytes, 0);
    for (std::size_t s = 0; s < d.streams.size(); ++s) {
      for (std::uint64_t r = 0; r < rows; ++r) block[r * rowBytes + s / 8] |= static_cast<std::uint8_t>(1u << (s % 8));
      for (const FilledRows& f : d.streams[s].filled) {
        // Clips the gap to this block: rows 65530 to 65539 clear six rows in the first block and
        // four in the second. A gap outside the block leaves from >= to and clears nothing.
        std::uint64_t from = std::max(f.first, row), to = std::min(f.first + f.count, row + rows);
        for (std::uint64_t r = from; r < to; ++r) block[(r - row) * rowBytes + s / 8] &= static_cast<std::uint8_t>(~(1u << (s % 8)));
      }
    }
    file.Write(block.data(), block.size());
  }
  file.Close();
}

}  // namespace tavrotool
