#pragma once
// CtavroapiModule, the loaded component itself: its instance handle and file path, the lock
// count that DllCanUnloadNow reports, and the module lock under which class factories and cached
// type information are created. Load() runs when the DLL is loaded and creates the process-wide
// locks; Unload() when it is unloaded.
#include <windows.h>

#include <atomic>
#include <string>

#include "foundation/critical_section.h"

namespace tavro {

class CtavroapiModule {
 public:
  // The application identifier of the component, as the registry scripts write it.
  static constexpr const wchar_t* kAppId = L"{907E0096-17D8-4D94-8F23-39907E28FA69}";

  // Creates the module and the open-device registry with their locks. False if that fails,
  // which makes the load of the component fail.
  static bool Load(HINSTANCE instance) noexcept;
  // Releases the class factories, the cached type information and the open-device registry.
  // At process exit (processEnding) other DLLs may be gone already, so nothing is released.
  static void Unload(bool processEnding) noexcept;
  static CtavroapiModule& Get() noexcept { return *current_; }

  // The lock count: raised by every live automation object, every class factory a client holds
  // and every LockServer(TRUE) not yet undone.
  void Lock() noexcept { ++lockCount_; }
  void Unlock() noexcept { --lockCount_; }
  long LockCount() const noexcept { return lockCount_; }

  CriticalSection& lock() noexcept { return lock_; }
  HINSTANCE instance() const noexcept { return instance_; }
  // Full path of the module file. Raises LastError "GetModuleFileName".
  std::wstring Path() const;

 private:
  explicit CtavroapiModule(HINSTANCE instance) : instance_(instance) {}

  static CtavroapiModule* current_;
  HINSTANCE instance_;
  std::atomic<long> lockCount_{0};
  CriticalSection lock_;
};

}  // namespace tavro
