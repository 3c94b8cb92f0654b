/*
 * Answers the module interface with fixed results, with no device, lock or binding involved. The
 * two lists and the serial number succeed with newly made empty values, while both open calls
 * clear their out pointer and fail with an error object that says why.
 */
#include "automation/ctavro_panel_analog_input.h"

#include "automation/empty_results.h"

namespace tavro {

HRESULT CTavroPanelAnalogInput::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // These four interfaces share one pointer, so asking for IUnknown gives the same address each
  // time, as COM identity requires.
  if (riid == IID_IUnknown || riid == IID_ITavroModule || riid == IID_ITavroPanelAnalogInput ||
      riid == IID_IDispatch)
    return Answer(static_cast<ITavroPanelAnalogInput*>(this), object);
  if (riid == IID_ISupportErrorInfo) return Answer(static_cast<ISupportErrorInfo*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CTavroPanelAnalogInput::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_ITavroPanelAnalogInput || riid == IID_ITavroModule ? S_OK : S_FALSE;
}

HRESULT CTavroPanelAnalogInput::get_InstalledModules(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  return MakeEmptyBstrArray(pVal);
}

// The name is ignored, so even a null one gets this same error.
HRESULT CTavroPanelAnalogInput::OpenModule(BSTR, ITavroModule** ppModule) {
  if (!ppModule) return E_POINTER;
  *ppModule = nullptr;
  return ReportAutomationError(kErrors, "There are no submodules on PanelAnalogInput");
}

HRESULT CTavroPanelAnalogInput::get_Channels(SAFEARRAY** pVal) {
  if (!pVal) return E_POINTER;
  return MakeEmptyBstrArray(pVal);
}

HRESULT CTavroPanelAnalogInput::OpenChannel(BSTR, ITavroChannel** ppChannel) {
  if (!ppChannel) return E_POINTER;
  *ppChannel = nullptr;
  return ReportAutomationError(kErrors, "There are no channels on PanelAnalogInput");
}

HRESULT CTavroPanelAnalogInput::get_SerialNumber(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  return MakeEmptyString(pVal);
}

}  // namespace tavro
