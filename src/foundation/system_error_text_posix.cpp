/*
 * Reads errno as the last error and describes codes from two ranges: resolver codes, from
 * kResolverErrorBase up, through gai_strerror, and errno values through strerrordesc_np.
 */
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "foundation/posix_error_codes.h"
#include "foundation/system_error_text.h"

namespace tavro {

std::uint32_t LastSystemError() { return static_cast<std::uint32_t>(errno); }

std::uint32_t LastSocketError() { return static_cast<std::uint32_t>(errno); }

std::optional<std::string> DescribeSystemError(std::uint32_t code) {
  if (code >= posix::kResolverErrorBase) {
    // Undoes ResolverErrorCode: an EAI value of -2 is stored as 0x20000002 and becomes -2 again
    // here.
    int eai = -static_cast<int>(code - posix::kResolverErrorBase);
    const char* text = gai_strerror(eai);
    // glibc answers "Unknown error" for codes it does not know.
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return std::nullopt;
    return std::string(text);
  }
  if (code > 0x7fffffff) return std::nullopt;
  const char* text = strerrordesc_np(static_cast<int>(code));
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

namespace posix {

std::uint32_t ResolverErrorCode(int eaiResult) {
  // The real reason is in errno here, so call this before another library call can overwrite it.
  if (eaiResult == EAI_SYSTEM) return static_cast<std::uint32_t>(errno);
  return kResolverErrorBase + static_cast<std::uint32_t>(-eaiResult);
}

}  // namespace posix
}  // namespace tavro
