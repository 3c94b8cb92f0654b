/*
 * Builds new empty results for the caller to free, returning E_OUTOFMEMORY if the string cannot be
 * allocated.
 */
#include "automation/empty_results.h"

#include "automation/bstr_array.h"

namespace tavro {

HRESULT MakeEmptyBstrArray(SAFEARRAY** result) noexcept { return MakeBstrArray({}, result); }

HRESULT MakeEmptyString(BSTR* result) noexcept {
  *result = SysAllocString(L"");
  return *result ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tavro
