#pragma once
// Type information of the component's interfaces for IDispatch, loaded on first use from the
// registered type library (version 1.0, the locale asked for) and kept for the module's life.
#include <windows.h>
#include <oaidl.h>

namespace tavro {

// The type information of interface `iid`, with a reference for the caller. Until the type
// library is registered this fails with the platform's error for an unregistered library.
HRESULT InterfaceTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info) noexcept;

// Drops the cached type information; called when the module is unloaded.
void ReleaseCachedTypeInfo() noexcept;

}  // namespace tavro
