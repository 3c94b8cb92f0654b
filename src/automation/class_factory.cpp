/*
 * Passes object creation on to a stored function and turns client references into at most one
 * module lock per factory, without deleting the factory when the count falls to zero.
 */
#include "automation/class_factory.h"

#include "automation/server_module.h"

namespace tavro {

HRESULT ClassFactory::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The factory itself belongs to the module; client references only lock the module.
ULONG ClassFactory::AddRef() {
  ULONG count = ++clientReferences_;
  // Only the step from 0 to 1 locks: counts running 1, 2, 1, 0 give one Lock and one Unlock.
  if (count == 1) CtavroapiModule::Get().Lock();
  return count;
}

ULONG ClassFactory::Release() {
  ULONG count = --clientReferences_;
  if (count == 0) CtavroapiModule::Get().Unlock();
  return count;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return create_(riid, object);
}

// These locks are separate from the one the reference count holds, so a TRUE has to be matched by
// a FALSE.
HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock)
    CtavroapiModule::Get().Lock();
  else
    CtavroapiModule::Get().Unlock();
  return S_OK;
}

}  // namespace tavro
