// Registration of tavroapi.dll with regsvr32, read back from the registry: every key and value
// the registry scripts write, what unregistration removes, and what it must leave.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dll_path.h"

namespace {

const wchar_t kAppId[] = L"{907E0096-17D8-4D94-8F23-39907E28FA69}";
const wchar_t kLibId[] = L"{60C0AAC2-1E0B-4FE5-A921-AF9CEEAAA582}";

struct RegisteredClass {
  const wchar_t* name;
  const wchar_t* clsid;
  const wchar_t* description;
};

const RegisteredClass kClasses[] = {
    {L"Tavro", L"{2891779D-DBE5-438F-A6C9-81DA80D4CD8D}", L"Tavro API Root Class"},
    {L"TavroModule", L"{D78E7FBA-BEA9-43A0-B6E1-2F6B53933C75}", L"Represents a module of the Tavro system"},
    {L"TavroDataBuffer", L"{A7C82EB9-7BCA-4720-8ED8-F3D531B2BC9B}", L"Represents incoming data buffer"},
    {L"TavroDevice", L"{BD91F6F4-F6B3-432C-A950-C6E9AC294C58}", L"Tavro Device programming representation"},
    {L"TavroChannel", L"{452148B6-1533-4F48-A94F-D704C2CD1ED4}", L"TavroChannel Class"},
    {L"TavroAnalogAcquisition", L"{0F062739-B7D0-4F0B-A5D9-441A6CFEB4C0}", L"Analog Acquisition Process Control"},
    {L"TavroDigitalInputStreaming", L"{89A46113-F57C-42BE-8EDF-A72CE82EBE49}", L"Digital input streaming control"},
    {L"TavroSpeaker", L"{F6DA2513-EAD2-47DA-ACC6-DBDC09846AB5}", L"Controls tavro speaker module"},
    {L"TavroPanelAnalogInput", L"{23250549-0A0D-47B6-8EFE-0ACC37F821D3}",
     L"Class to represent front panel analog input module"},
};

// Runs regsvr32 inside this Wine process's prefix and returns its exit code.
DWORD RunRegsvr32(const std::wstring& options) {
  std::wstring command = L"regsvr32.exe " + options + L" \"" + TavroapiDllPath() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return GetLastError() | 0x80000000u;
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

bool KeyExists(const std::wstring& key) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// A string value of a key under the classes root; `name` null for the default value.
std::optional<std::wstring> Value(const std::wstring& key, const wchar_t* name = nullptr) {
  wchar_t data[1024];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ) return L"<not a string>";
  return std::wstring(data);
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = towupper(c);
  return text;
}

TEST(Registration, WritesTheApplicationIdentityAndEveryClass) {
  ASSERT_EQ(RunRegsvr32(L"/s"), 0u);

  EXPECT_EQ(Value(std::wstring(L"AppID\\") + kAppId), L"tavroapi");
  EXPECT_EQ(Value(L"AppID\\tavroapi.DLL", L"AppID"), kAppId);

  const std::wstring module = Upper(TavroapiDllPath());
  for (const RegisteredClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    const std::wstring progId = std::wstring(L"tavroapi.") + c.name;
    const std::wstring versioned = progId + L".1";
    const std::wstring key = std::wstring(L"CLSID\\") + c.clsid;
    EXPECT_EQ(Value(versioned), c.description);
    EXPECT_EQ(Value(versioned + L"\\CLSID"), c.clsid);
    EXPECT_EQ(Value(progId), c.description);
    EXPECT_EQ(Value(progId + L"\\CLSID"), c.clsid);
    EXPECT_EQ(Value(progId + L"\\CurVer"), versioned);
    EXPECT_EQ(Value(key), c.description);
    EXPECT_EQ(Value(key, L"AppID"), kAppId);
    EXPECT_EQ(Value(key + L"\\ProgID"), versioned);
    EXPECT_EQ(Value(key + L"\\VersionIndependentProgID"), progId);
    EXPECT_TRUE(KeyExists(key + L"\\Programmable"));
    EXPECT_EQ(Upper(Value(key + L"\\InprocServer32").value_or(L"")), module);
    EXPECT_EQ(Value(key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    EXPECT_EQ(Value(key + L"\\TypeLib"), kLibId);
  }

  const std::wstring typeLib = std::wstring(L"TypeLib\\") + kLibId + L"\\1.0";
  EXPECT_EQ(Value(typeLib), L"tavroapi 1.0 Type Library");
  // The library is registered for the platform the module was built for.
  const wchar_t* platform = sizeof(void*) == 8 ? L"\\409\\win64" : L"\\409\\win32";
  EXPECT_EQ(Upper(Value(typeLib + platform).value_or(L"")), module);
}

// ForceRemove: a class key is deleted with its subtree before it is written, so stale subkeys
// of an earlier registration do not survive a new one.
TEST(Registration, ReplacesTheWholeClassKey) {
  const std::wstring stale = std::wstring(L"CLSID\\") + kClasses[0].clsid + L"\\Stale";
  HKEY handle;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, stale.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(handle);
  ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
  EXPECT_FALSE(KeyExists(stale));
}

TEST(Registration, UnregistrationRemovesTheComponentButKeepsSharedKeys) {
  ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
  ASSERT_EQ(RunRegsvr32(L"/u /s"), 0u);

  EXPECT_TRUE(KeyExists(L"AppID"));
  EXPECT_TRUE(KeyExists(L"CLSID"));
  EXPECT_FALSE(KeyExists(std::wstring(L"AppID\\") + kAppId));
  EXPECT_FALSE(KeyExists(L"AppID\\tavroapi.DLL"));
  for (const RegisteredClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(KeyExists(std::wstring(L"tavroapi.") + c.name));
    EXPECT_FALSE(KeyExists(std::wstring(L"tavroapi.") + c.name + L".1"));
    EXPECT_FALSE(KeyExists(std::wstring(L"CLSID\\") + c.clsid));
  }
  EXPECT_FALSE(KeyExists(std::wstring(L"TypeLib\\") + kLibId + L"\\1.0"));

  // The other tests of the server need it registered.
  EXPECT_EQ(RunRegsvr32(L"/s"), 0u);
}

// The type library's registration registers the block-reading interface as an automation
// interface of this library, and unregistration removes it.
TEST(Registration, RegistersAndUnregistersTheBlockReadingInterface) {
  const std::wstring key = L"Interface\\{920CAFEF-571A-4F6D-BFF5-4882780E4131}";
  const wchar_t kAutomationMarshaler[] = L"{00020424-0000-0000-C000-000000000046}";
  ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
  EXPECT_EQ(Value(key), L"ITavroBlockReading");
  EXPECT_EQ(Value(key + L"\\ProxyStubClsid32"), kAutomationMarshaler);
  EXPECT_EQ(Value(key + L"\\TypeLib"), kLibId);
  EXPECT_EQ(Value(key + L"\\TypeLib", L"Version"), L"1.0");

  ASSERT_EQ(RunRegsvr32(L"/u /s"), 0u);
  EXPECT_FALSE(KeyExists(key));
  EXPECT_TRUE(KeyExists(L"Interface"));

  // The other tests of the server need it registered.
  EXPECT_EQ(RunRegsvr32(L"/s"), 0u);
}

}  // namespace
