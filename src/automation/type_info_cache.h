#pragma once
// Type information of the component's interfaces for IDispatch, loaded on first use from the
// registered type library (version 1.0, the locale asked for) and kept for the module's life.
#include <windows.h>
#include <oaidl.h>

namespace tavro {

// The type information of interface `iid`, with a reference for the caller. Until the type
// library is registered this fails with the platform's error for an unregistered library.
HRESULT InterfaceTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info) noexcept;

// IDispatch served from the type information of interface `iid`: the member names it knows, and
// a call of one of its members on `instance`, the object's pointer of that interface.
HRESULT IdsOfNamesOf(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) noexcept;
HRESULT InvokeThrough(REFIID iid, void* instance, DISPID member, LCID lcid, WORD flags, DISPPARAMS* parameters,
                      VARIANT* result, EXCEPINFO* exception, UINT* argumentError) noexcept;

// Drops the cached type information; called when the module is unloaded.
void ReleaseCachedTypeInfo() noexcept;

}  // namespace tavro
