#pragma once
// The fixed empty answers of modules that have no sub-modules, channels or serial number: a
// real array of no elements and a real, zero-length string, never null.
#include <windows.h>
#include <oaidl.h>

namespace tavro {

HRESULT MakeEmptyBstrArray(SAFEARRAY** result) noexcept;
HRESULT MakeEmptyString(BSTR* result) noexcept;

}  // namespace tavro
