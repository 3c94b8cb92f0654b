#pragma once
// The platform's socket handle, as an integer wide enough for both platforms
// (SOCKET on Windows, a file descriptor on POSIX). All bits set is the invalid socket.
#include <cstdint>

namespace tavro {

using NativeSocket = std::uintptr_t;
constexpr NativeSocket kInvalidSocket = ~NativeSocket{0};

}  // namespace tavro
