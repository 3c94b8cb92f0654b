/*
 * Forwards calls on a sub-module object to the internal module it owns. Bind supplies that module
 * together with a reference to the device object; the members then check and clear the out
 * pointer, check for the binding, and pass both objects to shared helpers that take the device
 * lock and translate exceptions. Modules and channels opened here hold the device object, not this
 * one.
 */
#include "automation/ctavro_module.h"

#include "automation/ctavro_device.h"
#include "automation/module_objects.h"
#include "modules/tavro_module.h"

namespace tavro {

CTavroModule::~CTavroModule() {
  // The module is destroyed while the device reference still keeps the session open; in the other
  // order, dropping the last reference could close the session first.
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
// fails them all with E_UNEXPECTED.

HRESULT CTavroModule::get_InstalledModules(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  // Bind sets both members together, so the check of inner_ also covers this use of parent_.
  return ModuleNamesResult(*parent_.get(), *inner_, false, kErrors, pVal);
}

HRESULT CTavroModule::OpenModule(BSTR ModuleName, ITavroModule** ppModule) {
  if (!ppModule) return E_POINTER;
  *ppModule = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return OpenModuleObject(*parent_.get(), *inner_, ModuleName, kErrors, ppModule);
}

HRESULT CTavroModule::get_Channels(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return ModuleNamesResult(*parent_.get(), *inner_, true, kErrors, pVal);
}

HRESULT CTavroModule::OpenChannel(BSTR ChannelName, ITavroChannel** ppChannel) {
  if (!ppChannel) return E_POINTER;
  *ppChannel = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return OpenChannelObject(*parent_.get(), *inner_, ChannelName, kErrors, ppChannel);
}

HRESULT CTavroModule::get_SerialNumber(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return SerialNumberResult(*parent_.get(), *inner_, kErrors, pVal);
}

}  // namespace tavro
