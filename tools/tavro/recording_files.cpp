/*
 * Guards the reading of a recording's files: the path's type is checked before it is opened, and
 * the sidecar is then read into a buffer of bounded size, with each failure raised as a
 * ToolFailure that names the path.
 */
#include "recording_files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "tool_failure.h"

namespace tavrotool {
namespace {

namespace fs = std::filesystem;

const char* KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
  }
}

}  // namespace

void RefuseAllButRegularFiles(const std::string& path, const std::string& what) {
  std::error_code error;
  // Follows links, so a link to a regular file is accepted and a link to a FIFO is refused.
  const fs::file_status status = fs::status(path, error);
  if (error) throw ToolFailure("cannot read the " + what + " " + path + ": " + error.message());
  if (!fs::is_regular_file(status))
    throw ToolFailure("cannot read the " + what + " " + path + ": it is " + KindOf(status.type()) + ", not a regular file");
}

std::string ReadSidecarText(const std::string& path) {
  RefuseAllButRegularFiles(path, "sidecar");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolFailure("cannot read the sidecar " + path + ": " + std::error_code(errno, std::generic_category()).message());
  // One byte more than allowed tells a file that is too large, whatever its length says.
  std::string text(kLargestSidecar + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A shorter file ends the read early and sets the end and fail flags, which is the normal case;
  // only the bad flag means a read error.
  if (in.bad()) throw ToolFailure("cannot read the sidecar " + path);
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A file of exactly 4194304 bytes passes; one byte more fills the buffer and is refused.
  if (text.size() > kLargestSidecar)
    throw ToolFailure("cannot use the sidecar " + path + ": it is larger than 4 MiB, far more than any recording's sidecar");
  return text;
}

}  // namespace tavrotool
