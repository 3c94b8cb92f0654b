/*
 * Gives automation clients the sample rate and audio monitor of an analog acquisition, and answers
 * for the interfaces the object serves. The rate and monitor members first test that an
 * acquisition is bound, then do their work in a function passed to Locked, which supplies the
 * acquisition as an InputStreaming. No rate is cached here: the getters ask the acquisition on
 * every call.
 */
#include "automation/ctavro_analog_acquisition.h"

#include "streaming/tavro_analog_acquisition.h"

namespace tavro {

HRESULT CTavroAnalogAcquisition::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // IUnknown gets the same pointer whichever interface it is asked through, as COM identity
  // requires; IDispatch shares that pointer.
  if (riid == IID_IUnknown || riid == IID_ITavroAnalogAcquisition || riid == IID_IDispatch)
    return Answer(static_cast<ITavroAnalogAcquisition*>(this), object);
  if (riid == IID_ITavroBlockReading) return Answer(static_cast<ITavroBlockReading*>(this), object);
  if (riid == IID_ISupportErrorInfo) return Answer(static_cast<ISupportErrorInfo*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CTavroAnalogAcquisition::InterfaceSupportsErrorInfo(REFIID riid) {
  const bool supported =
      riid == IID_ITavroAnalogAcquisition || riid == IID_ITavroInputStreaming || riid == IID_ITavroBlockReading;
  // S_FALSE is a success code too, so a caller has to compare with S_OK rather than use SUCCEEDED.
  return supported ? S_OK : S_FALSE;
}

// The rates and the audio monitor need the internal acquisition: an unbound object made by the
// class factory fails them with E_UNEXPECTED.

HRESULT CTavroAnalogAcquisition::get_SampleRate(double* pVal) {
  if (!pVal) return E_POINTER;
  // The function below works on a reference, so an unbound object has to be turned away before
  // Locked is called.
  if (!inner_) return E_UNEXPECTED;
  return Locked([&](InputStreaming& acquisition) {
    *pVal = acquisition.SampleRate();
    return S_OK;
  });
}

HRESULT CTavroAnalogAcquisition::put_SampleRate(double newVal) {
  if (!inner_) return E_UNEXPECTED;
  return Locked([&](InputStreaming& acquisition) {
    acquisition.SetSampleRate(newVal);
    return S_OK;
  });
}

HRESULT CTavroAnalogAcquisition::get_SampleRateNum(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  return Locked([&](InputStreaming& acquisition) {
    *pVal = acquisition.SampleRateNum();
    return S_OK;
  });
}

HRESULT CTavroAnalogAcquisition::get_SampleRateDen(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  return Locked([&](InputStreaming& acquisition) {
    *pVal = acquisition.SampleRateDen();
    return S_OK;
  });
}

// No reference is kept to either channel object.
HRESULT CTavroAnalogAcquisition::ConnectAudioMonitor(ITavroChannel* src_channel, ITavroChannel* dst_channel) {
  // Tested before the channels, so an unbound object returns E_UNEXPECTED even when the channels
  // are unusable as well.
  if (!inner_) return E_UNEXPECTED;
  CTavroChannel* source = CTavroChannel::FromInterface(src_channel);
  CTavroChannel* destination = CTavroChannel::FromInterface(dst_channel);
  // FromInterface returns null for a null or foreign channel, and inner() is null for an unbound
  // one; either case, on either side, ends the call before the acquisition is touched.
  if (!source || !source->inner() || !destination || !destination->inner()) return E_FAIL;
  return Locked([&](InputStreaming& acquisition) {
    // Only analog acquisitions are ever bound to this class.
    static_cast<TavroAnalogAcquisition&>(acquisition).ConnectAudioMonitor(*source->inner(), *destination->inner());
    return S_OK;
  });
}

}  // namespace tavro
