#include "automation/type_info_cache.h"

#include "automation/server_module.h"
#include "tavroapi_h.h"

namespace tavro {
namespace {

// The locale the type library is built and registered for.
constexpr LCID kTypeLibraryLocale = 0x409;

struct CachedTypeInfo {
  const IID* iid;
  ITypeInfo* info;
};

// One slot per interface of the type library; guarded by the module lock.
CachedTypeInfo cache[] = {
    {&IID_ITavro, nullptr},
    {&IID_ITavroModule, nullptr},
    {&IID_ITavroDevice, nullptr},
    {&IID_ITavroSpeaker, nullptr},
    {&IID_ITavroPanelAnalogInput, nullptr},
    {&IID_ITavroChannel, nullptr},
    {&IID_ITavroInputStreaming, nullptr},
    {&IID_ITavroAnalogAcquisition, nullptr},
    {&IID_ITavroDigitalInputStreaming, nullptr},
    {&IID_ITavroDataBuffer, nullptr},
    {&IID_ITavroBlockReading, nullptr},
};

}  // namespace

HRESULT InterfaceTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info) noexcept {
  if (!info) return E_POINTER;
  *info = nullptr;
  for (CachedTypeInfo& slot : cache) {
    if (*slot.iid != iid) continue;
    CriticalSection::Guard guard(CtavroapiModule::Get().lock());
    if (!slot.info) {
      ITypeLib* library = nullptr;
      HRESULT hr = LoadRegTypeLib(LIBID_tavroapiLib, 1, 0, lcid, &library);
      // The library is registered for its own locale only; a client asking in another locale
      // (a script engine passes the user's) gets that one rather than a failed late-bound call.
      if (FAILED(hr) && lcid != kTypeLibraryLocale)
        hr = LoadRegTypeLib(LIBID_tavroapiLib, 1, 0, kTypeLibraryLocale, &library);
      if (FAILED(hr)) return hr;
      hr = library->GetTypeInfoOfGuid(iid, &slot.info);
      library->Release();
      if (FAILED(hr)) return hr;
    }
    slot.info->AddRef();
    *info = slot.info;
    return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT IdsOfNamesOf(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) noexcept {
  ITypeInfo* info = nullptr;
  HRESULT hr = InterfaceTypeInfo(iid, lcid, &info);
  if (FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return hr;
}

HRESULT InvokeThrough(REFIID iid, void* instance, DISPID member, LCID lcid, WORD flags, DISPPARAMS* parameters,
                      VARIANT* result, EXCEPINFO* exception, UINT* argumentError) noexcept {
  ITypeInfo* info = nullptr;
  HRESULT hr = InterfaceTypeInfo(iid, lcid, &info);
  if (FAILED(hr)) return hr;
  hr = info->Invoke(instance, member, flags, parameters, result, exception, argumentError);
  info->Release();
  return hr;
}

void ReleaseCachedTypeInfo() noexcept {
  for (CachedTypeInfo& slot : cache) {
    if (slot.info) slot.info->Release();
    slot.info = nullptr;
  }
}

}  // namespace tavro
