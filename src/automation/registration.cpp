#include "automation/registration.h"

#include <oleauto.h>

#include <cwchar>
#include <string>

#include "automation/class_table.h"
#include "automation/registrar.h"
#include "automation/resource_ids.h"
#include "automation/server_module.h"

namespace tavro {
namespace {

constexpr UINT kModuleScript = IDR_MODULE_SCRIPT;

// Runs (un)registration in the system default locale and restores the caller's afterwards.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(saved_); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID saved_;
};

// The Registrar is a COM object; a caller such as regsvr32 may not have initialised COM on its
// thread. Initialises it for the scope when it was not, and leaves a caller's apartment alone.
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_;
};

// The registrar with the two replacements every script uses: %MODULE% (apostrophes doubled, as
// the script notation quotes with them) and %APPID%.
HRESULT CreateRegistrar(const std::wstring& modulePath, IRegistrar** registrar) {
  *registrar = nullptr;
  IRegistrar* created = nullptr;
  HRESULT hr = CoCreateInstance(kClsidRegistrar, nullptr, CLSCTX_INPROC_SERVER, kIidRegistrar,
                                reinterpret_cast<void**>(&created));
  if (FAILED(hr)) return hr;
  std::wstring quoted;
  for (wchar_t c : modulePath) {
    quoted += c;
    if (c == L'\'') quoted += L'\'';
  }
  hr = created->AddReplacement(L"MODULE", quoted.c_str());
  if (SUCCEEDED(hr)) hr = created->AddReplacement(L"APPID", CtavroapiModule::kAppId);
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *registrar = created;
  return S_OK;
}

HRESULT RunScript(IRegistrar* registrar, const std::wstring& modulePath, UINT script, bool install) {
  return install ? registrar->ResourceRegister(modulePath.c_str(), script, L"REGISTRY")
                 : registrar->ResourceUnregister(modulePath.c_str(), script, L"REGISTRY");
}

// The type library embedded in the module, or else the .tlb file beside it.
HRESULT LoadOwnTypeLibrary(const std::wstring& modulePath, ITypeLib** library, std::wstring* loadedFrom) {
  HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, library);
  if (SUCCEEDED(hr)) {
    *loadedFrom = modulePath;
    return hr;
  }
  std::wstring tlb = modulePath;
  size_t dot = tlb.find_last_of(L".\\/");
  if (dot != std::wstring::npos && tlb[dot] == L'.') tlb.erase(dot);
  tlb += L".tlb";
  hr = LoadTypeLibEx(tlb.c_str(), REGKIND_NONE, library);
  if (SUCCEEDED(hr)) *loadedFrom = tlb;
  return hr;
}

HRESULT RegisterTypeLibrary(const std::wstring& modulePath) {
  ITypeLib* library = nullptr;
  std::wstring path;
  HRESULT hr = LoadOwnTypeLibrary(modulePath, &library, &path);
  if (FAILED(hr)) return hr;
  // The component has no help file, so no help directory is registered.
  hr = RegisterTypeLib(library, const_cast<LPOLESTR>(path.c_str()), nullptr);
  library->Release();
  return hr;
}

// Runs `work(attributes)` on the attributes of the module's own type library, which is released
// afterwards.
template <class Work>
HRESULT WithOwnTypeLibraryAttributes(const std::wstring& modulePath, Work work) {
  ITypeLib* library = nullptr;
  std::wstring path;
  HRESULT hr = LoadOwnTypeLibrary(modulePath, &library, &path);
  if (FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  hr = library->GetLibAttr(&attributes);
  if (SUCCEEDED(hr)) {
    hr = work(*attributes);
    library->ReleaseTLibAttr(attributes);
  }
  library->Release();
  return hr;
}

HRESULT UnregisterTypeLibrary(const std::wstring& modulePath) {
  return WithOwnTypeLibraryAttributes(modulePath, [](const TLIBATTR& attributes) {
    return UnRegisterTypeLib(attributes.guid, attributes.wMajorVerNum, attributes.wMinorVerNum, attributes.lcid,
                             attributes.syskind);
  });
}

// The registry view of the other bitness on a 64-bit system (the 32-bit view for this module
// built 64-bit, the 64-bit view for it built 32-bit and run under WoW64); 0 on a 32-bit system.
REGSAM OtherRegistryView() {
  if (sizeof(void*) == 8) return KEY_WOW64_32KEY;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? KEY_WOW64_64KEY : 0;
}

std::wstring ClsidKey(const CLSID& clsid) {
  wchar_t text[40];
  StringFromGUID2(clsid, text, 40);
  return std::wstring(L"CLSID\\") + text;
}

// Whether the server of the other bitness is registered too: its root class has an in-process
// server in the other view.
bool OtherBitnessRegistered() {
  REGSAM view = OtherRegistryView();
  if (view == 0) return false;
  HKEY key;
  std::wstring server = ClsidKey(*ClassTable().front().clsid) + L"\\InprocServer32";
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Unregistration while the server of the other bitness stays registered. The ProgIDs, the
// application identity, the interface keys and the type library's key are shared by both registry
// views and hold the same values for both servers, so they stay; what goes is what only this
// server wrote: the class keys of this view and the type library's entry for this platform.
HRESULT UnregisterBesideOtherBitness(const std::wstring& modulePath) {
  for (const ClassEntry& entry : ClassTable()) {
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClsidKey(*entry.clsid).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
  }
  // The type library's entry for this platform only: TypeLib\{LIBID}\MAJOR.MINOR\LCID\win64 or win32.
  return WithOwnTypeLibraryAttributes(modulePath, [](const TLIBATTR& attributes) {
    wchar_t libId[40];
    StringFromGUID2(attributes.guid, libId, 40);
    wchar_t entry[128];
    swprintf(entry, 128, L"TypeLib\\%ls\\%x.%x\\%lx\\%ls", libId, attributes.wMajorVerNum, attributes.wMinorVerNum,
             static_cast<unsigned long>(attributes.lcid), attributes.syskind == SYS_WIN64 ? L"win64" : L"win32");
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, entry);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
  });
}

HRESULT ModulePath(std::wstring* path) noexcept {
  try {
    *path = CtavroapiModule::Get().Path();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
}

// Runs `work(registrar, modulePath)` in the system locale with COM initialised and a registrar
// made for this module; the registrar is released when the work is done.
template <class Work>
HRESULT WithRegistrar(Work work) noexcept {
  try {
    SystemLocaleScope locale;
    ComScope com;
    std::wstring path;
    HRESULT hr = ModulePath(&path);
    if (FAILED(hr)) return hr;
    IRegistrar* registrar = nullptr;
    hr = CreateRegistrar(path, &registrar);
    if (FAILED(hr)) return hr;
    hr = work(registrar, path);
    registrar->Release();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT RegisterServer() noexcept {
  return WithRegistrar([](IRegistrar* registrar, const std::wstring& path) {
    HRESULT hr = RunScript(registrar, path, kModuleScript, true);
    for (const ClassEntry& entry : ClassTable()) {
      if (FAILED(hr)) break;
      hr = RunScript(registrar, path, entry.registryScript, true);
    }
    if (FAILED(hr)) return hr;
    return RegisterTypeLibrary(path);
  });
}

HRESULT UnregisterServer() noexcept {
  return WithRegistrar([](IRegistrar* registrar, const std::wstring& path) {
    if (OtherBitnessRegistered()) return UnregisterBesideOtherBitness(path);
    HRESULT hr = S_OK;
    for (const ClassEntry& entry : ClassTable()) {
      hr = RunScript(registrar, path, entry.registryScript, false);
      if (FAILED(hr)) break;
    }
    if (SUCCEEDED(hr)) hr = UnregisterTypeLibrary(path);
    // The application identity goes last, and only when everything before it succeeded.
    if (SUCCEEDED(hr)) hr = RunScript(registrar, path, kModuleScript, false);
    return hr;
  });
}

}  // namespace tavro
