#include "automation/empty_results.h"

namespace tavro {

HRESULT MakeEmptyBstrArray(SAFEARRAY** result) noexcept {
  *result = SafeArrayCreateVector(VT_BSTR, 0, 0);
  return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT MakeEmptyString(BSTR* result) noexcept {
  *result = SysAllocString(L"");
  return *result ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tavro
