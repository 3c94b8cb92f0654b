#include "automation/ctavro_device.h"

#include "automation/ctavro.h"
#include "automation/open_devices.h"

namespace tavro {

CTavroDevice::~CTavroDevice() {
  if (inner_) {
    try {
      OpenDevices& registry = OpenDevices::Get();
      CriticalSection::Guard guard(registry.lock());
      registry.Remove(registryAddress_, this);
    } catch (...) {
      // Leaving the registry must not stop the destruction.
    }
  }
  inner_.Reset();
  parent_.Reset();
}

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
// OpenNetworkDevice) fails them all with E_UNEXPECTED. The bound members are wired to the
// session's operations once the session exists.

HRESULT CTavroDevice::get_InstalledModules(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDevice::OpenModule(BSTR, ITavroModule** ppModule) {
  if (!ppModule) return E_POINTER;
  *ppModule = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDevice::get_Channels(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDevice::OpenChannel(BSTR, ITavroChannel** ppChannel) {
  if (!ppChannel) return E_POINTER;
  *ppChannel = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

HRESULT CTavroDevice::get_SerialNumber(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return E_NOTIMPL;
}

}  // namespace tavro
