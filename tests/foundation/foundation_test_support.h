#pragma once
// What several foundation tests share: a system error code every platform describes, the trimming
// the error texts apply to the system's descriptions, and the bound after which a wait that should
// have ended counts as a hang.
#include <cstdint>
#include <string>

#ifndef _WIN32
#include <cerrno>
#endif

namespace tavro {

#ifdef _WIN32
inline constexpr std::uint32_t kRefused = 10061;  // WSAECONNREFUSED: "connection refused"
#else
inline constexpr std::uint32_t kRefused = ECONNREFUSED;
#endif

inline constexpr std::uint32_t kHangGuardMs = 5000;

// The system's description without the line break and blanks it ends with.
inline std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace tavro
