/*
 * Reads the calling thread's last Windows and Winsock errors and turns a code into the system's
 * text with FormatMessageA.
 */
#include <winsock2.h>
#include <windows.h>

#include "foundation/system_error_text.h"

namespace tavro {

std::uint32_t LastSystemError() { return GetLastError(); }

std::uint32_t LastSocketError() { return static_cast<std::uint32_t>(WSAGetLastError()); }

std::optional<std::string> DescribeSystemError(std::uint32_t code) {
  char* buffer = nullptr;
  // The system allocates the text and stores its address in `buffer`, hence the cast. Inserts are
  // ignored because no arguments are passed for them.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return std::nullopt;
  // Frees the system's block on every exit, also when building the string throws.
  struct Release {
    char* p;
    ~Release() { LocalFree(p); }
  } release{buffer};
  return std::string(buffer, length);
}

}  // namespace tavro
