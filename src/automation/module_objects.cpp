/*
 * Does the shared work of listing, opening and reading serial numbers for the automation objects.
 * The four public functions call the internal module inside Translated, with the device lock taken
 * in the lambda, so the lock is free again before an error is reported. A module is opened first
 * and wrapped in a second locked step, because its type decides the wrapper; a channel's wrapper
 * is made beforehand and bound in one step.
 */
#include "automation/module_objects.h"

#include <memory>

#include "automation/bstr_array.h"
#include "automation/counted_ref.h"
#include "automation/ctavro_channel.h"
#include "automation/ctavro_device.h"
#include "automation/ctavro_module.h"
#include "automation/ctavro_speaker.h"
#include "device/tavro_device.h"
#include "modules/tavro_channel.h"
#include "modules/tavro_module.h"
#include "modules/tavro_speaker.h"

namespace tavro {
namespace {

// Makes the automation object of class Shell for `inner` and binds both under the device lock.
// If the object cannot be made, the internal module is destroyed with `opened`.
template <class Shell, class Inner>
HRESULT HandOutModule(CTavroDevice& device, std::unique_ptr<TavroModule>& opened, Inner* inner,
                      ITavroModule** result) {
  auto created = CountedRef<Shell>::Adopt(NewAutomationObject<Shell>());
  if (!created) return E_OUTOFMEMORY;
  {
    CriticalSection::Guard guard(device.lock());
    // Both opened and inner point to the same module, so opened gives it up before Owned takes it,
    // leaving one owner.
    opened.release();
    created->Bind(Owned<Inner>(inner), &device);
  }
  *result = created.Detach();
  return S_OK;
}

}  // namespace

HRESULT OpenModuleObject(CTavroDevice& device, TavroModule& module, BSTR name, const ErrorIdentity& errors,
                         ITavroModule** result) noexcept {
  *result = nullptr;
  // Declared outside the lambda so that the module outlives the first locked step.
  std::unique_ptr<TavroModule> opened;
  HRESULT hr = Translated(errors, [&]() -> HRESULT {
    CriticalSection::Guard guard(device.lock());
    opened = module.OpenModule(ArgumentText(name));
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // The module's run-time type picks the wrapper, not the name that was asked for.
  if (auto* speaker = dynamic_cast<TavroSpeaker*>(opened.get()))
    return HandOutModule<CTavroSpeaker>(device, opened, speaker, result);
  TavroModule* generic = opened.get();
  return HandOutModule<CTavroModule>(device, opened, generic, result);
}

HRESULT OpenChannelObject(CTavroDevice& device, TavroModule& module, BSTR name, const ErrorIdentity& errors,
                          ITavroChannel** result) noexcept {
  *result = nullptr;
  // Making the object first means that running out of memory here opens no channel; if opening
  // raises, created drops the unbound object.
  auto created = CountedRef<CTavroChannel>::Adopt(NewAutomationObject<CTavroChannel>());
  if (!created) return E_OUTOFMEMORY;
  HRESULT hr = Translated(errors, [&]() -> HRESULT {
    CriticalSection::Guard guard(device.lock());
    created->Bind(Owned<TavroChannel>(module.OpenChannel(ArgumentText(name)).release()), &device);
    return S_OK;
  });
  // Detach passes the reference held by created to the caller.
  if (SUCCEEDED(hr)) *result = created.Detach();
  return hr;
}

HRESULT ModuleNamesResult(CTavroDevice& device, const TavroModule& module, bool channels,
                          const ErrorIdentity& errors, SAFEARRAY** result) noexcept {
  *result = nullptr;
  return Translated(errors, [&]() -> HRESULT {
    CriticalSection::Guard guard(device.lock());
    // The lock is held until the names are in the array, so the list is read and copied in one
    // locked step.
    return MakeBstrArray(channels ? module.Channels() : module.InstalledModules(), result);
  });
}

HRESULT SerialNumberResult(CTavroDevice& device, const TavroModule& module, const ErrorIdentity& errors,
                           BSTR* result) noexcept {
  *result = nullptr;
  return Translated(errors, [&]() -> HRESULT {
    CriticalSection::Guard guard(device.lock());
    *result = SysAllocString(module.SerialNumber().c_str());
    return *result ? S_OK : E_OUTOFMEMORY;
  });
}

}  // namespace tavro
