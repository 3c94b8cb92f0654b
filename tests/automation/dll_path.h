#pragma once
// The Windows path of the tavroapi.dll under test (the build path, on Wine's drive Z:).
#include <string>

inline std::wstring TavroapiDllPath() {
  std::wstring path = L"Z:";
  for (const char* c = TAVROAPI_DLL; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}
