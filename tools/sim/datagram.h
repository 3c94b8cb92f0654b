#pragma once
// Data datagrams as the device sends them: a 12-byte RTP header (big-endian) and 16-bit
// little-endian samples. Header: 0x80; the payload type byte (0x60, 0x61 or 0x62, marker clear);
// the stream's sequence number; the time stamp (index of the first sample, see
// sample_function.h); the stream identifier as the synchronisation source.
#include <cstddef>
#include <cstdint>

namespace tavrosim {

class SampleSource;

constexpr std::size_t kRtpHeaderSize = 12;
constexpr std::size_t kLargestDatagram = 1500;
constexpr std::size_t kLargestSampleCount = (kLargestDatagram - kRtpHeaderSize) / 2;  // 744
// Oversize datagrams (a fault) carry more: up to 2048 bytes in all.
constexpr std::size_t kMostSamplesWritten = 1024;

// One stream's position: what its next datagram carries.
struct StreamCursor {
  std::uint32_t streamId = 0;
  std::uint16_t sequence = 0;
  std::uint32_t sampleIndex = 0;  // time stamp of the next datagram
  std::uint64_t produced = 0;     // datagrams made so far (faulted ones included)
};

void WriteRtpHeader(std::uint8_t* out, std::uint8_t payloadType, std::uint16_t sequence, std::uint32_t timestamp,
                    std::uint32_t streamId);

// Writes the header and `samples` samples of the cursor's stream into `out` (room for
// 12 + 2 * samples bytes, samples at most kMostSamplesWritten); returns the length. Does not
// advance the cursor. The samples are the sawtooth of sample_function.h, or `source`'s.
std::size_t WriteDatagram(std::uint8_t* out, const StreamCursor& cursor, std::uint8_t payloadType,
                          std::size_t samples, const SampleSource* source = nullptr, double panelFrameRate = 0);

}  // namespace tavrosim
