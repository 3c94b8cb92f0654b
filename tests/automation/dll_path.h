#pragma once
// The Windows path of the tavroapi.dll under test (the build path, on Wine's drive Z:).
#include <string>

// A Unix path of this machine as Wine's programs see it, on drive Z:.
inline std::wstring WindowsPath(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* c = unixPath; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

inline std::wstring TavroapiDllPath() { return WindowsPath(TAVROAPI_DLL); }
