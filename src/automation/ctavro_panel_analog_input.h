#pragma once
// CTavroPanelAnalogInput: made only by its class factory and complete without an internal
// object. It answers every module member with a fixed result: no sub-modules, no channels, an
// empty serial number. (The front-panel analog input module opened by name on a device is a
// CTavroModule.)
#include "automation/automation_object.h"
#include "automation/error_reporting.h"
#include "tavroapi_h.h"

namespace tavro {

class CTavroPanelAnalogInput final : public AutomationObject<ITavroPanelAnalogInput> {
 public:
  CTavroPanelAnalogInput() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT STDMETHODCALLTYPE get_InstalledModules(SAFEARRAY** pVal) override;
  HRESULT STDMETHODCALLTYPE OpenModule(BSTR ModuleName, ITavroModule** ppModule) override;
  HRESULT STDMETHODCALLTYPE get_Channels(SAFEARRAY** pVal) override;
  HRESULT STDMETHODCALLTYPE OpenChannel(BSTR ChannelName, ITavroChannel** ppChannel) override;
  HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* pVal) override;

 private:
  static constexpr ErrorIdentity kErrors{CLSID_TavroPanelAnalogInput, IID_ITavroModule};
};

}  // namespace tavro
