#include "automation/ctavro_digital_input_streaming.h"

namespace tavro {

HRESULT CTavroDigitalInputStreaming::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITavroDigitalInputStreaming || riid == IID_IDispatch)
    return Answer(static_cast<ITavroDigitalInputStreaming*>(this), object);
  if (riid == IID_ITavroBlockReading) return Answer(static_cast<ITavroBlockReading*>(this), object);
  if (riid == IID_ISupportErrorInfo) return Answer(static_cast<ISupportErrorInfo*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CTavroDigitalInputStreaming::InterfaceSupportsErrorInfo(REFIID riid) {
  const bool supported =
      riid == IID_ITavroDigitalInputStreaming || riid == IID_ITavroInputStreaming || riid == IID_ITavroBlockReading;
  return supported ? S_OK : S_FALSE;
}

// The digital ports stream at a fixed 25000 Hz: the rate members answer without a lock or an
// internal call, and setting the rate does nothing.

HRESULT CTavroDigitalInputStreaming::get_SampleRate(double* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 25000.0;
  return S_OK;
}

HRESULT CTavroDigitalInputStreaming::put_SampleRate(double) { return S_OK; }

HRESULT CTavroDigitalInputStreaming::get_SampleRateNum(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 25000;
  return S_OK;
}

HRESULT CTavroDigitalInputStreaming::get_SampleRateDen(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 1;
  return S_OK;
}

}  // namespace tavro
