#include "automation/block_arrays.h"

#include <cstring>

namespace tavro {
namespace {

// Copies `bytes` bytes into the array's data; destroys the array when that fails.
HRESULT Fill(SAFEARRAY* array, const void* data, std::size_t bytes) noexcept {
  HRESULT hr = SafeArrayLock(array);
  if (SUCCEEDED(hr)) {
    if (bytes) std::memcpy(array->pvData, data, bytes);
    hr = SafeArrayUnlock(array);
  }
  if (FAILED(hr)) SafeArrayDestroy(array);
  return hr;
}

}  // namespace

HRESULT MakeMatrix(VARTYPE type, std::size_t elementSize, std::uint32_t rows, std::uint32_t columns,
                   const void* columnMajor, VARIANT* result) noexcept {
  VariantInit(result);
  SAFEARRAYBOUND bounds[2] = {{rows, 0}, {columns, 0}};  // the first bound is the fastest-varying index
  SAFEARRAY* array = SafeArrayCreate(type, 2, bounds);
  if (!array) return E_OUTOFMEMORY;
  HRESULT hr = Fill(array, columnMajor, std::size_t{rows} * columns * elementSize);
  if (FAILED(hr)) return hr;
  V_VT(result) = VT_ARRAY | type;
  V_ARRAY(result) = array;
  return S_OK;
}

HRESULT MakeLongArray(const std::vector<std::int32_t>& values, SAFEARRAY** result) noexcept {
  *result = nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
  if (!array) return E_OUTOFMEMORY;
  HRESULT hr = Fill(array, values.data(), values.size() * sizeof(std::int32_t));
  if (FAILED(hr)) return hr;
  *result = array;
  return S_OK;
}

}  // namespace tavro
