/*
 * Maps payload type codes to variant types and copies payload bytes into a SAFEARRAY handed over
 * in the caller's VARIANT.
 */
#include "automation/sample_array.h"

#include <cstring>

namespace tavro {

USHORT DataTypeOfPayload(std::uint8_t payloadType) noexcept {
  switch (payloadType) {
    case 0x60: return VT_I2;
    case 0x61: return VT_UI2;
    default: return 0;
  }
}

VARTYPE SampleTypeOfPayload(std::uint8_t payloadType) noexcept {
  switch (payloadType) {
    case 0x60:
    // Samples of 0x62 can be given although DataTypeOfPayload returns 0 for it.
    case 0x62: return VT_I2;
    case 0x61: return VT_UI2;
    default: return VT_EMPTY;
  }
}

HRESULT MakeSampleArray(VARTYPE type, const std::uint8_t* payload, std::size_t size, VARIANT* result) noexcept {
  VariantInit(result);
  // Rounds down: 5 bytes give 2 samples, and 4 bytes are copied.
  const ULONG samples = static_cast<ULONG>(size / 2);
  SAFEARRAY* array = SafeArrayCreateVector(type, 0, samples);
  if (!array) return E_OUTOFMEMORY;
  HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  if (samples) std::memcpy(array->pvData, payload, samples * 2u);  // byte for byte, as received
  hr = SafeArrayUnlock(array);
  if (FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  // Filled in only after the last step that can fail, so an error leaves VT_EMPTY; from here the
  // VARIANT owns the array.
  V_VT(result) = VT_ARRAY | type;
  V_ARRAY(result) = array;
  return S_OK;
}

}  // namespace tavro
