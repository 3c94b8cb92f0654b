#pragma once
// CTavroModule: a sub-module of a device (a headstage or a front-panel block), owning its
// internal module and holding the device object.
#include "automation/automation_object.h"
#include "automation/counted_ref.h"
#include "automation/error_reporting.h"
#include "automation/owned.h"
#include "tavroapi_h.h"

namespace tavro {

class CTavroDevice;
class TavroModule;

class CTavroModule final : public AutomationObject<ITavroModule> {
 public:
  CTavroModule() = default;
  ~CTavroModule() override;

  // Binding: takes ownership of `inner` and holds `device`. Done once, under the device lock.
  void Bind(Owned<TavroModule> inner, CTavroDevice* device);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT STDMETHODCALLTYPE get_InstalledModules(SAFEARRAY** pVal) override;
  HRESULT STDMETHODCALLTYPE OpenModule(BSTR ModuleName, ITavroModule** ppModule) override;
  HRESULT STDMETHODCALLTYPE get_Channels(SAFEARRAY** pVal) override;
  HRESULT STDMETHODCALLTYPE OpenChannel(BSTR ChannelName, ITavroChannel** ppChannel) override;
  HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* pVal) override;

 private:
  static constexpr ErrorIdentity kErrors{CLSID_TavroModule, IID_ITavroModule};

  Owned<TavroModule> inner_;
  CountedRef<CTavroDevice> parent_;
};

}  // namespace tavro
