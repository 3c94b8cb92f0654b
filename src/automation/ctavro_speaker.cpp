/*
 * Splits the speaker's members into two groups. Sub-modules and the serial number have fixed
 * answers and work even before Bind, while channels and volume go to the internal speaker under
 * the device lock and need the binding. Failures in the second group pass through Translated, here
 * or in the shared helpers, and so reach the caller as result codes.
 */
#include "automation/ctavro_speaker.h"

#include "automation/ctavro_device.h"
#include "automation/empty_results.h"
#include "automation/module_objects.h"
#include "modules/tavro_speaker.h"

namespace tavro {

CTavroSpeaker::~CTavroSpeaker() {
  // Destroys the speaker before letting go of the device object, whose last release would close
  // the session.
  inner_.Reset();
  parent_.Reset();
}

void CTavroSpeaker::Bind(Owned<TavroSpeaker> inner, CTavroDevice* device) {
  inner_ = std::move(inner);
  parent_ = CountedRef<CTavroDevice>(device);
}

HRESULT CTavroSpeaker::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITavroModule || riid == IID_ITavroSpeaker || riid == IID_IDispatch)
    return Answer(static_cast<ITavroSpeaker*>(this), object);
  if (riid == IID_ISupportErrorInfo) return Answer(static_cast<ISupportErrorInfo*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CTavroSpeaker::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_ITavroSpeaker || riid == IID_ITavroModule ? S_OK : S_FALSE;
}

HRESULT CTavroSpeaker::get_InstalledModules(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  return MakeEmptyBstrArray(pVal);
}

HRESULT CTavroSpeaker::OpenModule(BSTR, ITavroModule** ppModule) {
  if (!ppModule) return E_POINTER;
  *ppModule = nullptr;
  return ReportAutomationError(kErrors, "There are no submodules on AudioMonitorSpeaker");
}

// Channels, OpenChannel and Volume need the internal speaker: an unbound speaker object made by
// the class factory fails them with E_UNEXPECTED.

HRESULT CTavroSpeaker::get_Channels(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return ModuleNamesResult(*parent_.get(), *inner_, true, kErrors, pVal);
}

HRESULT CTavroSpeaker::OpenChannel(BSTR ChannelName, ITavroChannel** ppChannel) {
  if (!ppChannel) return E_POINTER;
  *ppChannel = nullptr;
  if (!inner_) return E_UNEXPECTED;
  return OpenChannelObject(*parent_.get(), *inner_, ChannelName, kErrors, ppChannel);
}

HRESULT CTavroSpeaker::get_SerialNumber(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  return MakeEmptyString(pVal);
}

// Unlike the pointer results, *pVal is not cleared first: on failure it keeps the caller's value.
HRESULT CTavroSpeaker::get_Volume(double* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  return Translated(kErrors, [&]() -> HRESULT {
    // The guard lives inside the lambda, so an exception from the speaker leaves the device lock
    // before Translated builds the error object.
    CriticalSection::Guard guard(parent_->lock());
    *pVal = inner_->Volume();
    return S_OK;
  });
}

HRESULT CTavroSpeaker::put_Volume(double newVal) {
  if (!inner_) return E_UNEXPECTED;
  return Translated(kErrors, [&]() -> HRESULT {
    CriticalSection::Guard guard(parent_->lock());
    // No range is checked here; whatever SetVolume raises for a value comes back as an error.
    inner_->SetVolume(newVal);
    return S_OK;
  });
}

}  // namespace tavro
