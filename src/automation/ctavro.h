#pragma once
// CTavro, the root object: the object a client creates by name to begin with. It opens devices,
// creates streaming objects from a first channel, runs the network discovery, and keeps the
// socket library started for as long as it lives (every device object it opened holds it).
#include "automation/automation_object.h"
#include "automation/error_reporting.h"
#include "foundation/winsock_startup.h"
#include "tavroapi_h.h"

namespace tavro {

class CTavro final : public AutomationObject<ITavro> {
 public:
  // Raises LastError "WSAStartup" when the socket library cannot be started.
  CTavro() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT STDMETHODCALLTYPE get_InstalledDevices(SAFEARRAY** pDeviceNames) override;
  HRESULT STDMETHODCALLTYPE OpenDevice(BSTR DeviceName, ITavroDevice** pDevice) override;
  HRESULT STDMETHODCALLTYPE OpenNetworkDevice(BSTR NetworkName, ITavroDevice** pDevice) override;
  HRESULT STDMETHODCALLTYPE CreateAnalogAcquisition(ITavroChannel* pFirstChannel,
                                                    ITavroAnalogAcquisition** pAcquisition) override;
  HRESULT STDMETHODCALLTYPE DetectNetworkDevices(SAFEARRAY** hostnames) override;
  HRESULT STDMETHODCALLTYPE CreateDigitalInputStreaming(ITavroChannel* pFirstChannel,
                                                        ITavroDigitalInputStreaming** pStreaming) override;

 private:
  static constexpr ErrorIdentity kErrors{CLSID_Tavro, IID_ITavro};

  WinsockStartup socketLibrary_;
};

}  // namespace tavro
