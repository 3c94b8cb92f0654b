#pragma once
// Array results: a one-dimensional SAFEARRAY of BSTR with lower bound 0, one element per name.
#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

namespace tavro {

// Builds the array from `names` in order into `*result`. An empty list gives an array with no
// elements. On failure `*result` is null: E_OUTOFMEMORY, or the HRESULT of SafeArrayPutElement.
HRESULT MakeBstrArray(const std::vector<std::wstring>& names, SAFEARRAY** result) noexcept;

}  // namespace tavro
