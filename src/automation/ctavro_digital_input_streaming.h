#pragma once
// CTavroDigitalInputStreaming: the front-panel digital input streaming, owning the internal
// streaming process and holding its channel objects and the device object. Its rate is fixed
// at 25000 Hz.
#include "automation/error_reporting.h"
#include "automation/streaming_object.h"

namespace tavro {

// `inner` is a DigitalInputStreamingPanelDIO.
class CTavroDigitalInputStreaming final : public StreamingObject<ITavroDigitalInputStreaming> {
 public:
  CTavroDigitalInputStreaming() : StreamingObject(kErrors, VT_UI2) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT STDMETHODCALLTYPE get_SampleRate(double* pVal) override;
  HRESULT STDMETHODCALLTYPE put_SampleRate(double newVal) override;
  HRESULT STDMETHODCALLTYPE get_SampleRateNum(ULONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_SampleRateDen(ULONG* pVal) override;

 private:
  static constexpr ErrorIdentity kErrors{CLSID_TavroDigitalInputStreaming, IID_ITavroDigitalInputStreaming};
};

}  // namespace tavro
