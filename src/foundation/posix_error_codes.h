#pragma once
// POSIX side of the error seam: how the resolver's own failure codes are kept apart from errno.
// A getaddrinfo/getnameinfo result other than EAI_SYSTEM is stored as kResolverErrorBase plus the
// negated EAI value; errno values are far below that base.
#include <cstdint>

namespace tavro::posix {

constexpr std::uint32_t kResolverErrorBase = 0x20000000;

// The LastError code for a getaddrinfo/getnameinfo result (EAI_SYSTEM gives errno).
std::uint32_t ResolverErrorCode(int eaiResult);

}  // namespace tavro::posix
