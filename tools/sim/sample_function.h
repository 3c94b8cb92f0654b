#pragma once
// The samples tavro-sim sends, as a deterministic function of stream, input and sample index, so
// that a client can verify every sample it receives. Header only, no dependencies: the
// component's tests may include it.
//
// Every datagram's time stamp is the index of its first sample within the stream, counting every
// 16-bit sample the stream has carried since it was started (the first datagram has time stamp
// 0). Sample i of a datagram with time stamp t has stream index n = t + i.
//
// Headstage streams (identifiers 0 to 6399) and the digital streams (6432 to 6437):
//   value = StreamSample(streamId, n)
// The front-panel analog stream (6400) carries frames of 32 samples, one per front-panel input.
// Sample n lies in frame n / 32 at wire position n % 32. The device interleaves each frame: wire
// position PanelAnalogInputOrder[j] holds input j, so that a client that reorders a frame as
// out[j] = in[PanelAnalogInputOrder[j]] gets input j at position j:
//   value at wire position p = PanelSample(n / 32, PanelInputAtWirePosition(p))
// and after reordering, position j of frame f holds PanelSample(f, j) = f * 32 + j (mod 65536):
// the reordered stream counts up by one per sample.
#include <cstdint>

namespace tavrosim {

constexpr std::uint32_t kPanelAnalogStreamId = 6400;
constexpr std::uint32_t kFirstDigitalStreamId = 6432;
constexpr std::uint32_t kPanelFrameSamples = 32;

// Entry j: the wire position of front-panel input j within a frame.
constexpr std::uint8_t PanelAnalogInputOrder[32] = {0, 4, 8,  12, 16, 20, 24, 28, 1, 5, 9,  13, 17, 21, 25, 29,
                                                    2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31};

// The input carried at wire position p (the inverse of PanelAnalogInputOrder).
constexpr std::uint32_t PanelInputAtWirePosition(std::uint32_t p) { return 8 * (p % 4) + p / 4; }

constexpr std::uint16_t StreamSample(std::uint32_t streamId, std::uint32_t n) {
  return static_cast<std::uint16_t>(streamId * 2749u + n * 31u);
}

constexpr std::uint16_t PanelSample(std::uint32_t frame, std::uint32_t input) {
  return static_cast<std::uint16_t>(frame * kPanelFrameSamples + input);
}

// The value of sample n (stream index) of a stream, as it stands on the wire.
constexpr std::uint16_t WireSample(std::uint32_t streamId, std::uint32_t n) {
  return streamId == kPanelAnalogStreamId
             ? PanelSample(n / kPanelFrameSamples, PanelInputAtWirePosition(n % kPanelFrameSamples))
             : StreamSample(streamId, n);
}

}  // namespace tavrosim
