#pragma once
// The two creating members that the device, module and speaker objects share: OpenModule hands
// out a new module (or speaker) object, OpenChannel a new channel object, each bound to the
// internal object that the calling object's internal module opened and to the device object.
#include <windows.h>

#include "automation/error_reporting.h"
#include "tavroapi_h.h"

namespace tavro {

class CTavroDevice;
class TavroModule;

// The text of a string argument: a null string is the empty name.
inline const wchar_t* ArgumentText(BSTR text) { return text ? text : L""; }

// REQUIRES: `result` not null. Opens `name` on `module` under the device lock and wraps the new
// module: a speaker in a CTavroSpeaker, any other in a CTavroModule. Errors name `errors`.
HRESULT OpenModuleObject(CTavroDevice& device, TavroModule& module, BSTR name, const ErrorIdentity& errors,
                         ITavroModule** result) noexcept;

// REQUIRES: `result` not null. Makes a channel object and, under the device lock, binds it to
// the channel `module` opens by `name`. Errors name `errors`.
HRESULT OpenChannelObject(CTavroDevice& device, TavroModule& module, BSTR name, const ErrorIdentity& errors,
                          ITavroChannel** result) noexcept;

// Array and string results of a module's lists and serial number, read under the device lock.
HRESULT ModuleNamesResult(CTavroDevice& device, const TavroModule& module, bool channels,
                          const ErrorIdentity& errors, SAFEARRAY** result) noexcept;
HRESULT SerialNumberResult(CTavroDevice& device, const TavroModule& module, const ErrorIdentity& errors,
                           BSTR* result) noexcept;

}  // namespace tavro
