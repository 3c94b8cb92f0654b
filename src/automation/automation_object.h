#pragma once
// What every automation class shares: an atomic reference count that starts at 1 when the
// object is made, a share in the module's lock count for the object's whole life, and IDispatch
// served from the type information of the class's default interface. Each class writes its own
// interface table (QueryInterface, a short chain of IID comparisons) and its own
// InterfaceSupportsErrorInfo.
#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <new>

#include "automation/server_module.h"
#include "automation/type_info_cache.h"

namespace tavro {

template <class DefaultInterface>
class AutomationObject : public DefaultInterface, public ISupportErrorInfo {
 public:
  AutomationObject(const AutomationObject&) = delete;
  AutomationObject& operator=(const AutomationObject&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // Adds a reference unless the count has already reached zero (the object is being destroyed
  // on another thread); for lookups through plain pointers such as the open-device registry.
  bool AddRefIfAlive() noexcept {
    ULONG count = references_.load();
    while (count != 0) {
      if (references_.compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return InterfaceTypeInfo(__uuidof(DefaultInterface), lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return IdsOfNamesOf(__uuidof(DefaultInterface), names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return InvokeThrough(__uuidof(DefaultInterface), static_cast<DefaultInterface*>(this), member, lcid, flags,
                         parameters, result, exception, argumentError);
  }

 protected:
  AutomationObject() { CtavroapiModule::Get().Lock(); }
  virtual ~AutomationObject() { CtavroapiModule::Get().Unlock(); }

  // For QueryInterface: hands out `pointer` with a new reference.
  HRESULT Answer(void* pointer, void** object) {
    *object = pointer;
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// A new object of class C with reference count 1, neither bound nor entered anywhere; null when
// memory runs out or its constructor raises.
template <class C>
C* NewAutomationObject() noexcept {
  try {
    return new C;
  } catch (...) {
    return nullptr;
  }
}

// The class-factory creator of class C: an unbound object, queried for `riid`.
template <class C>
HRESULT CreateUnboundObject(REFIID riid, void** object) noexcept {
  C* created = NewAutomationObject<C>();
  if (!created) return E_OUTOFMEMORY;
  HRESULT hr = created->QueryInterface(riid, object);
  created->Release();
  return hr;
}

}  // namespace tavro
