#pragma once
// The platform seam for error codes: reading the last error of the calling thread and asking
// the system to describe a code. Windows: GetLastError / WSAGetLastError and FormatMessageA.
// POSIX: errno, described by the C library; resolver failures live in a code range of their
// own (see ResolverErrorCode) so that a resolver code is never described as an errno value.
#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

// The system's last error of the calling thread (GetLastError or errno).
std::uint32_t LastSystemError();

// The socket library's last error of the calling thread (WSAGetLastError or errno).
std::uint32_t LastSocketError();

// The system's description of a code, exactly as the system gives it (line breaks included),
// or nothing when the system has no description for it.
std::optional<std::string> DescribeSystemError(std::uint32_t code);

}  // namespace tavro
