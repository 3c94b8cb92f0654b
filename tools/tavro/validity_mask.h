#pragma once
// The validity mask FILE.mask that `tavro record --mask` writes beside a recording: one bit per
// sample row and stream. Each row takes (streams + 7) / 8 bytes; the bit of stream s (its
// position in the sidecar's `streams` list) is bit s % 8 of byte s / 8, bit 0 the least
// significant. 1 means the device delivered the row's samples of that stream; 0 means they were
// lost and the file holds the fill value 0 there.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrotool {

constexpr char kMaskSuffix[] = ".mask";

inline std::size_t MaskBytesPerRow(std::size_t streams) { return (streams + 7) / 8; }

inline bool MaskBit(const std::uint8_t* row, std::size_t stream) { return ((row[stream / 8] >> (stream % 8)) & 1) != 0; }

struct RecordingDescription;

// Writes the mask of a finished recording, from its sidecar's filled rows. Raises ToolFailure
// with the system's reason when the file cannot be written.
void WriteValidityMask(const std::string& path, const RecordingDescription& description);

}  // namespace tavrotool
