#include "sim/datagram.h"

#include <array>
#include <bit>
#include <cstring>

#include "sim/sample_function.h"
#include "sim/sample_source.h"

namespace tavrosim {

namespace {

// StreamSample(0, i): StreamSample is linear in the sample index, so a datagram's samples are
// the stream's first value plus this ramp.
constexpr std::array<std::uint16_t, kMostSamplesWritten> kRamp = [] {
  std::array<std::uint16_t, kMostSamplesWritten> ramp{};
  for (std::uint32_t i = 0; i < ramp.size(); ++i) ramp[i] = StreamSample(0, i);
  return ramp;
}();

}  // namespace

void WriteRtpHeader(std::uint8_t* out, std::uint8_t payloadType, std::uint16_t sequence, std::uint32_t timestamp,
                    std::uint32_t streamId) {
  out[0] = 0x80;
  out[1] = payloadType;
  out[2] = static_cast<std::uint8_t>(sequence >> 8);
  out[3] = static_cast<std::uint8_t>(sequence);
  out[4] = static_cast<std::uint8_t>(timestamp >> 24);
  out[5] = static_cast<std::uint8_t>(timestamp >> 16);
  out[6] = static_cast<std::uint8_t>(timestamp >> 8);
  out[7] = static_cast<std::uint8_t>(timestamp);
  out[8] = static_cast<std::uint8_t>(streamId >> 24);
  out[9] = static_cast<std::uint8_t>(streamId >> 16);
  out[10] = static_cast<std::uint8_t>(streamId >> 8);
  out[11] = static_cast<std::uint8_t>(streamId);
}

std::size_t WriteDatagram(std::uint8_t* out, const StreamCursor& cursor, std::uint8_t payloadType,
                          std::size_t samples, const SampleSource* source, double panelFrameRate) {
  WriteRtpHeader(out, payloadType, cursor.sequence, cursor.sampleIndex, cursor.streamId);
  // The samples are built as host 16-bit values in simple loops the compiler can vectorise (a
  // blast must not be limited by this), then stored little-endian.
  std::uint16_t values[kMostSamplesWritten];
  const std::uint32_t first = cursor.sampleIndex;
  if (source != nullptr) {
    source->Fill(cursor.streamId, first, samples, panelFrameRate, values);
  } else if (cursor.streamId == kPanelAnalogStreamId) {
    for (std::size_t i = 0; i < samples; ++i) {
      std::uint32_t n = first + static_cast<std::uint32_t>(i);
      values[i] = PanelSample(n / kPanelFrameSamples, PanelInputAtWirePosition(n % kPanelFrameSamples));
    }
  } else {
    // A loop of fixed length, so that it vectorises at every optimisation level.
    const std::uint16_t base = StreamSample(cursor.streamId, first);
    for (std::size_t i = 0; i < kMostSamplesWritten; ++i) values[i] = static_cast<std::uint16_t>(base + kRamp[i]);
  }
  std::uint8_t* payload = out + kRtpHeaderSize;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(payload, values, 2 * samples);
  } else {
    for (std::size_t i = 0; i < samples; ++i) {
      payload[2 * i] = static_cast<std::uint8_t>(values[i]);
      payload[2 * i + 1] = static_cast<std::uint8_t>(values[i] >> 8);
    }
  }
  return kRtpHeaderSize + 2 * samples;
}

}  // namespace tavrosim
