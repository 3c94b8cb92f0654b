#pragma once
// CTavroAnalogAcquisition: a headstage or front-panel analog acquisition, owning the internal
// acquisition and holding its channel objects and the device object.
#include "automation/error_reporting.h"
#include "automation/streaming_object.h"

namespace tavro {

// `inner` is a TavroAnalogAcquisition: a headstage or a front-panel analog acquisition.
class CTavroAnalogAcquisition final : public StreamingObject<ITavroAnalogAcquisition> {
 public:
  CTavroAnalogAcquisition() : StreamingObject(kErrors, VT_I2) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT STDMETHODCALLTYPE get_SampleRate(double* pVal) override;
  HRESULT STDMETHODCALLTYPE put_SampleRate(double newVal) override;
  HRESULT STDMETHODCALLTYPE get_SampleRateNum(ULONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_SampleRateDen(ULONG* pVal) override;
  HRESULT STDMETHODCALLTYPE ConnectAudioMonitor(ITavroChannel* src_channel, ITavroChannel* dst_channel) override;

 private:
  static constexpr ErrorIdentity kErrors{CLSID_TavroAnalogAcquisition, IID_ITavroAnalogAcquisition};
};

}  // namespace tavro
