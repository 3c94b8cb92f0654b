/*
 * Restores input order by copying the buffer aside, then picking each sample from that copy
 * through a position table.
 */
#include "streaming/panel_analog_input_acquisition_frames.h"

#include <cstring>

namespace tavro {

const std::array<std::uint8_t, 32> kPanelAnalogInputOrder{
    0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29,
    2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31};

void ReorderPanelAnalogInputFrames(std::uint8_t* samples, std::size_t bytes,
                                   std::array<std::uint8_t, kPanelAnalogInputLargestBuffer>& scratch) {
  std::memcpy(scratch.data(), samples, bytes);
  for (std::size_t frame = 0; frame < bytes; frame += kPanelAnalogInputFrameBytes) {
    for (std::size_t j = 0; j < kPanelAnalogInputOrder.size(); ++j) {
      // In the second frame (frame = 64), j = 1 reads sent position 4, so bytes 72 and 73 land at
      // 66 and 67.
      std::memcpy(samples + frame + 2 * j, scratch.data() + frame + 2 * kPanelAnalogInputOrder[j], 2);
    }
  }
}

}  // namespace tavro
