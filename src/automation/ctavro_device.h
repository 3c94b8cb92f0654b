#pragma once
// CTavroDevice: an open device. It owns the device session and holds the root object that
// opened it; every module, channel, streaming and data buffer object of the device holds it in
// turn, so the session stays open exactly as long as this object. A bound device object is
// entered in the open-device registry and leaves it when it is destroyed.
#include <cstdint>

#include "automation/automation_object.h"
#include "automation/counted_ref.h"
#include "automation/error_reporting.h"
#include "automation/owned.h"
#include "foundation/critical_section.h"
#include "tavroapi_h.h"

namespace tavro {

class CTavro;
class TavroDevice;

class CTavroDevice final : public AutomationObject<ITavroDevice> {
 public:
  CTavroDevice() = default;
  ~CTavroDevice() override;

  // Binding: takes ownership of the session, holds the root object, and notes the registry key
  // (the IPv4 address of the session's control address) under which the caller enters it.
  void Bind(Owned<TavroDevice> inner, CTavro* root, std::uint32_t registryAddress);
  TavroDevice* inner() const noexcept { return inner_.get(); }
  // The session's lock, the one lock automation methods take for this device.
  // REQUIRES: bound.
  CriticalSection& lock() const noexcept;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT STDMETHODCALLTYPE get_InstalledModules(SAFEARRAY** pVal) override;
  HRESULT STDMETHODCALLTYPE OpenModule(BSTR ModuleName, ITavroModule** ppModule) override;
  HRESULT STDMETHODCALLTYPE get_Channels(SAFEARRAY** pVal) override;
  HRESULT STDMETHODCALLTYPE OpenChannel(BSTR ChannelName, ITavroChannel** ppChannel) override;
  HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* pVal) override;

 private:
  static constexpr ErrorIdentity kErrors{CLSID_TavroDevice, IID_ITavroDevice};
  static constexpr ErrorIdentity kModuleErrors{CLSID_TavroDevice, IID_ITavroModule};

  Owned<TavroDevice> inner_;
  CountedRef<CTavro> parent_;
  std::uint32_t registryAddress_ = 0;
};

}  // namespace tavro
