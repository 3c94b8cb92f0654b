/*
 * Copies a list of wide strings into a newly made automation array, which reaches the caller only
 * once every element has been stored.
 */
#include "automation/bstr_array.h"

namespace tavro {

HRESULT MakeBstrArray(const std::vector<std::wstring>& names, SAFEARRAY** result) noexcept {
  *result = nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  if (!array) return E_OUTOFMEMORY;
  for (LONG index = 0; index < static_cast<LONG>(names.size()); ++index) {
    BSTR copy = SysAllocString(names[index].c_str());
    if (!copy) {
      // Destroying the array also frees the strings already stored: a failure at index 2 releases
      // elements 0 and 1.
      SafeArrayDestroy(array);
      return E_OUTOFMEMORY;
    }
    HRESULT hr = SafeArrayPutElement(array, &index, copy);  // stores its own copy
    SysFreeString(copy);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  *result = array;
  return S_OK;
}

}  // namespace tavro
