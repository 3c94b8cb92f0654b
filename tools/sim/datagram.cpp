#include "sim/datagram.h"

#include "sim/sample_function.h"

namespace tavrosim {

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
                          std::size_t samples) {
  WriteRtpHeader(out, payloadType, cursor.sequence, cursor.sampleIndex, cursor.streamId);
  std::uint8_t* payload = out + kRtpHeaderSize;
  for (std::size_t i = 0; i < samples; ++i) {
    std::uint16_t value = WireSample(cursor.streamId, cursor.sampleIndex + static_cast<std::uint32_t>(i));
    payload[2 * i] = static_cast<std::uint8_t>(value);
    payload[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return kRtpHeaderSize + 2 * samples;
}

}  // namespace tavrosim
