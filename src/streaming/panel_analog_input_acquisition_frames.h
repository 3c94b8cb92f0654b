#pragma once
// The device sends the 32 front-panel inputs of each frame interleaved; these put a buffer's
// frames back into input order, so that sample j of a frame belongs to input j + 1.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavro {

constexpr std::size_t kPanelAnalogInputFrameBytes = 64;  // 32 samples of 16 bits
constexpr std::size_t kPanelAnalogInputLargestBuffer = 3000;

// For each input position j of a frame, the position in the sent frame it is taken from:
// 4 × (j mod 8) + j div 8.
extern const std::array<std::uint8_t, 32> kPanelAnalogInputOrder;

// Reorders `bytes` bytes of whole frames in place, using `scratch` for the sent order. Samples move
// as whole 16-bit units; their bytes are not touched. REQUIRES: bytes is a multiple of 64 and at
// most 3000.
void ReorderPanelAnalogInputFrames(std::uint8_t* samples, std::size_t bytes,
                                   std::array<std::uint8_t, kPanelAnalogInputLargestBuffer>& scratch);

}  // namespace tavro
