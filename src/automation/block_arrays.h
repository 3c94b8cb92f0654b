#pragma once
// The arrays the block-reading members return: two-dimensional SAFEARRAYs whose first dimension
// is the row and second the column (lower bounds 0), so that element (r, c) is what MATLAB shows
// as A(r+1, c+1) and C# as a[r, c]. Memory is column-major, as SAFEARRAYs are: the rows of one
// column lie next to each other.
#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavro {

// Fills `*result` (its incoming contents are neither read nor freed) with a rows x columns array
// of VT_I2, VT_UI2 (`type`, the same 16 bits) or VT_I4, whose elements are copied from
// `rowByRow` (element (r, c) at r * columns + c). Rows may be 0. On failure `*result` is left
// empty: E_OUTOFMEMORY, or the code of SafeArrayLock / SafeArrayUnlock.
HRESULT MakeMatrix(VARTYPE type, std::uint32_t rows, std::uint32_t columns, const std::int16_t* rowByRow,
                   VARIANT* result) noexcept;
HRESULT MakeMatrix(std::uint32_t rows, std::uint32_t columns, const std::int32_t* rowByRow, VARIANT* result) noexcept;

// A one-dimensional array of VT_I4 with lower bound 0; null and E_OUTOFMEMORY on failure.
HRESULT MakeLongArray(const std::vector<std::int32_t>& values, SAFEARRAY** result) noexcept;

}  // namespace tavro
