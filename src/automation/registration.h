#pragma once
// Registration of the component as an automation server: the registry scripts of the module and
// of every class, run through the system Registrar, and the type library. Both stop at the first
// failing step and return its HRESULT; what was written or removed before stays so.
#include <windows.h>

namespace tavro {

HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

}  // namespace tavro
