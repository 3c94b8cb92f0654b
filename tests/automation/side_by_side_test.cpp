// The 32-bit and the 64-bit server registered side by side, as on a 64-bit Windows serving clients
// of both bitnesses: each with the regsvr32 of its bitness, each resolving in its own registry view
// to the DLL of that bitness and creating root objects in a script host of that bitness.
// Unregistering one leaves the other registered and usable; the last one takes the shared keys.
// This program is the 32-bit client; it reaches the 64-bit programs through sysnative.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "dll_path.h"

namespace {

const wchar_t kRootClass[] = L"CLSID\\{2891779D-DBE5-438F-A6C9-81DA80D4CD8D}";
const wchar_t kTypeLibrary[] = L"TypeLib\\{60C0AAC2-1E0B-4FE5-A921-AF9CEEAAA582}";
const wchar_t kAppId[] = L"AppID\\{907E0096-17D8-4D94-8F23-39907E28FA69}";
const wchar_t kRootInterface[] = L"Interface\\{07B2F59D-F529-467A-9A72-F53B7B863D25}";
const wchar_t kRootProgId[] = L"tavroapi.Tavro";

struct Server {
  const char* name;
  std::wstring dll;
  const wchar_t* systemDirectory;  // of its regsvr32 and cscript
  REGSAM view;
  const wchar_t* typeLibraryPlatform;
};

const Server kServer32{"32-bit", TavroapiDllPath(), L"C:\\windows\\syswow64", KEY_WOW64_32KEY, L"win32"};
const Server kServer64{"64-bit", WindowsPath(TAVROAPI_DLL64), L"C:\\windows\\sysnative", KEY_WOW64_64KEY, L"win64"};

// Runs a program in this prefix and returns its exit code.
DWORD Run(std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return GetLastError() | 0x80000000u;
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

DWORD Regsvr32(const Server& server, const wchar_t* options) {
  return Run(std::wstring(server.systemDirectory) + L"\\regsvr32.exe " + options + L" \"" + server.dll + L"\"");
}

// Creates a root object by ProgID and calls it late-bound, in the script host of the server's bitness.
DWORD CreateRootInScriptHost(const Server& server) {
  return Run(std::wstring(server.systemDirectory) + L"\\cscript.exe //nologo \"" + WindowsPath(CREATE_ROOT_SCRIPT) + L"\"");
}

bool KeyExists(const std::wstring& key, REGSAM view) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = towupper(c);
  return text;
}

// The default value of a key in a registry view, in upper case (registration writes paths in
// upper case under Wine); empty when there is none.
std::wstring DefaultValue(const std::wstring& key, REGSAM view) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return L"";
  wchar_t data[1024] = L"";
  DWORD size = sizeof data;
  if (RegGetValueW(handle, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) data[0] = 0;
  RegCloseKey(handle);
  return Upper(data);
}

std::wstring TypeLibraryEntry(const Server& server) {
  return std::wstring(kTypeLibrary) + L"\\1.0\\409\\" + server.typeLibraryPlatform;
}

// What a client of the server's bitness needs: the class in its view, the type library for its
// platform, and the shared keys.
void ExpectUsable(const Server& server) {
  SCOPED_TRACE(server.name);
  EXPECT_EQ(DefaultValue(std::wstring(kRootClass) + L"\\InprocServer32", server.view), Upper(server.dll));
  EXPECT_EQ(DefaultValue(TypeLibraryEntry(server), server.view), Upper(server.dll));
  EXPECT_TRUE(KeyExists(std::wstring(kRootProgId) + L"\\CLSID", server.view));
  EXPECT_TRUE(KeyExists(kAppId, server.view));
  EXPECT_TRUE(KeyExists(kRootInterface, server.view));
  EXPECT_EQ(CreateRootInScriptHost(server), 0u) << "a " << server.name << " script host creates a root object";
}

// Only the registry is checked: Wine hosts a server of the other bitness in a surrogate (dllhost)
// for a client whose own view has none, so such a client may still get objects; and that
// surrogate would outlive the test.
void ExpectGone(const Server& server) {
  SCOPED_TRACE(server.name);
  EXPECT_FALSE(KeyExists(kRootClass, server.view));
  EXPECT_FALSE(KeyExists(TypeLibraryEntry(server), server.view));
}

class SideBySide : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetFileAttributesW(kServer64.dll.c_str()) == INVALID_FILE_ATTRIBUTES)
      GTEST_SKIP() << "no 64-bit DLL at " << TAVROAPI_DLL64 << " (the windows flavour builds it)";
    ASSERT_EQ(Regsvr32(kServer32, L"/s"), 0u);
    ASSERT_EQ(Regsvr32(kServer64, L"/s"), 0u);
  }
  // The other tests of this tree need their own server registered, and it alone.
  void TearDown() override {
    if (IsSkipped()) return;
    Regsvr32(kServer64, L"/u /s");
    EXPECT_EQ(Regsvr32(kServer32, L"/s"), 0u);
  }
};

TEST_F(SideBySide, EachServerResolvesInItsOwnBitness) {
  ExpectUsable(kServer32);
  ExpectUsable(kServer64);
}

TEST_F(SideBySide, UnregisteringOneLeavesTheOther) {
  struct Case {
    const Server& removed;
    const Server& kept;
  };
  for (const Case& c : {Case{kServer64, kServer32}, Case{kServer32, kServer64}}) {
    SCOPED_TRACE(testing::Message() << "unregistering the " << c.removed.name << " server");
    ASSERT_EQ(Regsvr32(c.removed, L"/u /s"), 0u);
    ExpectGone(c.removed);
    ExpectUsable(c.kept);
    ASSERT_EQ(Regsvr32(c.removed, L"/s"), 0u);
  }
}

TEST_F(SideBySide, LastUnregistrationRemovesTheSharedKeys) {
  ASSERT_EQ(Regsvr32(kServer32, L"/u /s"), 0u);
  ASSERT_EQ(Regsvr32(kServer64, L"/u /s"), 0u);
  for (const Server* server : {&kServer32, &kServer64}) {
    SCOPED_TRACE(server->name);
    EXPECT_FALSE(KeyExists(kRootClass, server->view));
    EXPECT_FALSE(KeyExists(kRootProgId, server->view));
    EXPECT_FALSE(KeyExists(kAppId, server->view));
    EXPECT_FALSE(KeyExists(kRootInterface, server->view));
    EXPECT_FALSE(KeyExists(std::wstring(kTypeLibrary) + L"\\1.0", server->view));
  }
}

}  // namespace
