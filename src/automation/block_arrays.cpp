#include "automation/block_arrays.h"

#include <cstring>

namespace tavro {
namespace {

// Locks the array's data for `fill` and unlocks it; destroys the array when that fails.
template <class Fill>
HRESULT FillArray(SAFEARRAY* array, Fill&& fill) noexcept {
  HRESULT hr = SafeArrayLock(array);
  if (SUCCEEDED(hr)) {
    fill(array->pvData);
    hr = SafeArrayUnlock(array);
  }
  if (FAILED(hr)) SafeArrayDestroy(array);
  return hr;
}

// Column by column, as a SAFEARRAY holds its elements: the rows of a column side by side.
template <class T>
HRESULT MakeTransposed(VARTYPE type, std::uint32_t rows, std::uint32_t columns, const T* rowByRow,
                       VARIANT* result) noexcept {
  VariantInit(result);
  SAFEARRAYBOUND bounds[2] = {{rows, 0}, {columns, 0}};  // the first bound is the fastest-varying index
  SAFEARRAY* array = SafeArrayCreate(type, 2, bounds);
  if (!array) return E_OUTOFMEMORY;
  HRESULT hr = FillArray(array, [&](void* data) {
    T* target = static_cast<T*>(data);
    for (std::uint32_t c = 0; c < columns; ++c, target += rows) {
      const T* source = rowByRow + c;
      for (std::uint32_t r = 0; r < rows; ++r, source += columns) target[r] = *source;
    }
  });
  if (FAILED(hr)) return hr;
  V_VT(result) = VT_ARRAY | type;
  V_ARRAY(result) = array;
  return S_OK;
}

}  // namespace

HRESULT MakeMatrix(VARTYPE type, std::uint32_t rows, std::uint32_t columns, const std::int16_t* rowByRow,
                   VARIANT* result) noexcept {
  return MakeTransposed(type, rows, columns, rowByRow, result);
}

HRESULT MakeMatrix(std::uint32_t rows, std::uint32_t columns, const std::int32_t* rowByRow, VARIANT* result) noexcept {
  return MakeTransposed(VT_I4, rows, columns, rowByRow, result);
}

HRESULT MakeLongArray(const std::vector<std::int32_t>& values, SAFEARRAY** result) noexcept {
  *result = nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
  if (!array) return E_OUTOFMEMORY;
  HRESULT hr = FillArray(array, [&](void* data) {
    if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(std::int32_t));
  });
  if (FAILED(hr)) return hr;
  *result = array;
  return S_OK;
}

}  // namespace tavro
