#pragma once
// How a data buffer's payload reaches automation clients: its data type code as a variant type,
// and a copy of its samples as a one-dimensional array of 16-bit integers.
#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <cstdint>

namespace tavro {

// DataType: VT_I2 (2) for type code 0x60, VT_UI2 (18) for 0x61, 0 for every other code.
USHORT DataTypeOfPayload(std::uint8_t payloadType) noexcept;

// The element type of DataSamples: VT_I2 for 0x60 and 0x62, VT_UI2 for 0x61, VT_EMPTY for a code
// whose samples cannot be given.
VARTYPE SampleTypeOfPayload(std::uint8_t payloadType) noexcept;

// Fills `*result` (its incoming contents are neither read nor freed) with an array of `type`
// holding size / 2 samples, each made of two payload bytes as they arrived (less significant
// first); an odd last byte is left out. On failure `*result` is left empty: E_OUTOFMEMORY, or
// the code of SafeArrayLock / SafeArrayUnlock.
HRESULT MakeSampleArray(VARTYPE type, const std::uint8_t* payload, std::size_t size, VARIANT* result) noexcept;

}  // namespace tavro
