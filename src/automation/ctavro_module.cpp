#include "automation/ctavro_module.h"

#include "automation/ctavro_device.h"

namespace tavro {

CTavroModule::~CTavroModule() {
  inner_.Reset();
  parent_.Reset();
}

void CTavroModule::Bind(Owned<TavroModule> inner, CTavroDevice* device) {
  inner_ = std::move(inner);
  parent_ = CountedRef<CTavroDevice>(device);
}

HRESULT CTavroModule::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITavroModule || riid == IID_IDispatch)
    return Answer(static_cast<ITavroModule*>(this), object);
  if (riid == IID_ISupportErrorInfo) return Answer(static_cast<ISupportErrorInfo*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CTavroModule::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_ITavroModule ? S_OK : S_FALSE;
}

// Every member needs the internal module: an unbound module object made by the class factory
// fails them all with E_UNEXPECTED. The bound members are wired to the module's operations
// once the module model exists.

HRESULT CTavroModule::get_InstalledModules(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroModule::OpenModule(BSTR, ITavroModule** ppModule) {
  if (!ppModule) return E_POINTER;
  *ppModule = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroModule::get_Channels(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroModule::OpenChannel(BSTR, ITavroChannel** ppChannel) {
  if (!ppChannel) return E_POINTER;
  *ppChannel = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroModule::get_SerialNumber(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

}  // namespace tavro
