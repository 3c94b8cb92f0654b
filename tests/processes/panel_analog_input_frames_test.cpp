#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "streaming/panel_analog_input_acquisition_frames.h"

namespace tavro {
namespace {

// Samples as the device sends them: within each frame, sent position order[j] holds input j. The
// value of input j of frame f is 0x100 × f + j, so each sample tells where it belongs, and its two
// bytes differ, so a byte-level mix-up shows as well.
std::vector<std::uint8_t> SentFrames(std::size_t frames) {
  std::vector<std::uint8_t> bytes(frames * kPanelAnalogInputFrameBytes);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t j = 0; j < 32; ++j) {
      std::uint16_t value = static_cast<std::uint16_t>(0x100 * f + j);
      std::size_t at = f * 64 + 2 * kPanelAnalogInputOrder[j];
      bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
      bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  }
  return bytes;
}

TEST(PanelAnalogInputFrames, OrderIsFourTimesJModEightPlusJDivEight) {
  for (std::size_t j = 0; j < 32; ++j) EXPECT_EQ(kPanelAnalogInputOrder[j], 4 * (j % 8) + j / 8) << j;
}

TEST(PanelAnalogInputFrames, EveryFrameComesOutInInputOrder) {
  std::array<std::uint8_t, kPanelAnalogInputLargestBuffer> scratch{};
  for (std::size_t frames : {1u, 2u, 23u}) {
    SCOPED_TRACE(frames);
    std::vector<std::uint8_t> bytes = SentFrames(frames);
    ReorderPanelAnalogInputFrames(bytes.data(), bytes.size(), scratch);
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t j = 0; j < 32; ++j) {
        std::uint16_t value = static_cast<std::uint16_t>(bytes[f * 64 + 2 * j] | bytes[f * 64 + 2 * j + 1] << 8);
        ASSERT_EQ(value, 0x100 * f + j) << "frame " << f << " input " << j;
      }
    }
  }
}

}  // namespace
}  // namespace tavro
