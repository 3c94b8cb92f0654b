// The entry points of tavroapi.dll: the loader's DllMain and the four exported server functions.
#include <windows.h>

#include "automation/class_table.h"
#include "automation/registration.h"
#include "automation/server_module.h"

// Connects the loader and COM to the component: loading sets up the module state that the unload
// query later reads, and a failed Load makes the loader reject the DLL.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      return tavro::CtavroapiModule::Load(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // A non-null reserved means the process is ending; null means the DLL is being freed.
      tavro::CtavroapiModule::Unload(reserved != nullptr);
      return TRUE;
    default:
      return TRUE;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return tavro::GetClassObject(clsid, riid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // S_FALSE keeps the DLL loaded while the lock count is not zero.
  return tavro::CtavroapiModule::Get().LockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return tavro::RegisterServer(); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return tavro::UnregisterServer(); }
