#pragma once
// CTavroSpeaker: the audio monitor speaker of a device, owning its internal speaker module and
// holding the device object. It has no sub-modules and no serial number; its one channel is
// "ao1", and it carries the speaker volume.
#include "automation/automation_object.h"
#include "automation/counted_ref.h"
#include "automation/error_reporting.h"
#include "automation/owned.h"
#include "tavroapi_h.h"

namespace tavro {

class CTavroDevice;
class TavroSpeaker;

class CTavroSpeaker final : public AutomationObject<ITavroSpeaker> {
 public:
  CTavroSpeaker() = default;
  ~CTavroSpeaker() override;

  // Binding: takes ownership of `inner` and holds `device`. Done once, under the device lock.
  void Bind(Owned<TavroSpeaker> inner, CTavroDevice* device);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT STDMETHODCALLTYPE get_InstalledModules(SAFEARRAY** pVal) override;
  HRESULT STDMETHODCALLTYPE OpenModule(BSTR ModuleName, ITavroModule** ppModule) override;
  HRESULT STDMETHODCALLTYPE get_Channels(SAFEARRAY** pVal) override;
  HRESULT STDMETHODCALLTYPE OpenChannel(BSTR ChannelName, ITavroChannel** ppChannel) override;
  HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_Volume(double* pVal) override;
  HRESULT STDMETHODCALLTYPE put_Volume(double newVal) override;

 private:
  // Also the volume's errors name ITavroModule.
  static constexpr ErrorIdentity kErrors{CLSID_TavroSpeaker, IID_ITavroModule};

  Owned<TavroSpeaker> inner_;
  CountedRef<CTavroDevice> parent_;
};

}  // namespace tavro
