#include "automation/ctavro_device.h"

#include "automation/ctavro.h"
#include "automation/module_objects.h"
#include "automation/open_devices.h"
#include "device/tavro_device.h"

namespace tavro {

CTavroDevice::~CTavroDevice() {
  if (inner_) {
    // The address stays closing until the session has let go of the device, so that an open of
    // the same address neither meets this object nor makes a second session meanwhile.
    OpenDevices& registry = OpenDevices::Get();
    registry.BeginClosing(registryAddress_, this);
    inner_.Reset();
    registry.EndClosing(registryAddress_);
  }
  parent_.Reset();
}

CriticalSection& CTavroDevice::lock() const noexcept { return inner_->lock(); }

void CTavroDevice::Bind(Owned<TavroDevice> inner, CTavro* root, std::uint32_t registryAddress) {
  inner_ = std::move(inner);
  parent_ = CountedRef<CTavro>(root);
  registryAddress_ = registryAddress;
}

HRESULT CTavroDevice::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITavroDevice || riid == IID_ITavroModule || riid == IID_IDispatch)
    return Answer(static_cast<ITavroDevice*>(this), object);
  if (riid == IID_ISupportErrorInfo) return Answer(static_cast<ISupportErrorInfo*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CTavroDevice::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_ITavroDevice || riid == IID_ITavroModule ? S_OK : S_FALSE;
}

// Every member needs the session: an unbound device object (one made and dropped by
// OpenNetworkDevice) fails them all with E_UNEXPECTED.

HRESULT CTavroDevice::get_InstalledModules(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return ModuleNamesResult(*this, *inner_, false, kErrors, pVal);
}

HRESULT CTavroDevice::OpenModule(BSTR ModuleName, ITavroModule** ppModule) {
  if (!ppModule) return E_POINTER;
  *ppModule = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return OpenModuleObject(*this, *inner_, ModuleName, kModuleErrors, ppModule);
}

HRESULT CTavroDevice::get_Channels(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return ModuleNamesResult(*this, *inner_, true, kErrors, pVal);
}

HRESULT CTavroDevice::OpenChannel(BSTR ChannelName, ITavroChannel** ppChannel) {
  if (!ppChannel) return E_POINTER;
  *ppChannel = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return OpenChannelObject(*this, *inner_, ChannelName, kErrors, ppChannel);
}

HRESULT CTavroDevice::get_SerialNumber(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return SerialNumberResult(*this, *inner_, kErrors, pVal);
}

}  // namespace tavro
