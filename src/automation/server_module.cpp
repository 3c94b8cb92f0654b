/*
 * Creates and destroys the one module object that Get() hands out, together with the open-device
 * registry, and finds the module's file path.
 */
#include "automation/server_module.h"

#include <new>

#include "automation/class_table.h"
#include "automation/open_devices.h"
#include "automation/type_info_cache.h"
#include "foundation/exceptions.h"

namespace tavro {

CtavroapiModule* CtavroapiModule::current_ = nullptr;

bool CtavroapiModule::Load(HINSTANCE instance) noexcept {
  try {
    current_ = new CtavroapiModule(instance);
    OpenDevices::Create();
    return true;
  } catch (...) {
    // Still null if creating the module threw, which delete accepts; set if OpenDevices::Create()
    // did.
    delete current_;
    current_ = nullptr;
    return false;
  }
}

void CtavroapiModule::Unload(bool processEnding) noexcept {
  if (processEnding) return;
  // Factories and type information go first, while the module holding their lock still exists.
  ReleaseClassFactories();
  ReleaseCachedTypeInfo();
  OpenDevices::Destroy();
  delete current_;
  current_ = nullptr;
}

std::wstring CtavroapiModule::Path() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(instance_, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw LastError(GetLastError(), "GetModuleFileName");
    // A truncated path returns the full buffer size: 260 of 260 means retry with 520.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace tavro
