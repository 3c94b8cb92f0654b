#pragma once
// Reading a recording's files safely: only regular files are opened (a FIFO would block the
// reader, a device such as /dev/zero would feed it without end), and a sidecar is read only up to
// kLargestSidecar, far more than any recording's sidecar takes. Raises ToolFailure "cannot read
// the WHAT PATH: <reason>" or "cannot use the sidecar PATH: <reason>".
#include <cstdint>
#include <string>

namespace tavrotool {

constexpr std::uint64_t kLargestSidecar = 4 * 1024 * 1024;

// `what` names the file in the message: "sidecar", "recording", "validity mask".
void RefuseAllButRegularFiles(const std::string& path, const std::string& what);

// The sidecar's text.
std::string ReadSidecarText(const std::string& path);

}  // namespace tavrotool
