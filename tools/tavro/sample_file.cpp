/*
 * Writes files through C stdio and turns failed calls into ToolFailure. SampleFile encodes samples
 * as bytes and passes them to its ByteFile, which counts what it has written. Call Close() before
 * destruction: the destructor also closes, but drops the result.
 */
#include "sample_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "console.h"
#include "tool_failure.h"

namespace tavrotool {

ByteFile::ByteFile(const std::string& path) : path_(path) {
  if (path == "-") {
    SetStandardOutputBinary();
    // The process owns stdout, so neither the destructor nor Close() closes it; Close() just
    // flushes it.
    file_ = stdout;
    standardOutput_ = true;
    path_ = "standard output";
    return;
  }
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) Fail(errno);
}

ByteFile::~ByteFile() {
  if (file_ != nullptr && !standardOutput_) std::fclose(file_);
}

void ByteFile::Fail(int error) const { throw ToolFailure("cannot write " + path_ + ": " + std::strerror(error)); }

void ByteFile::Write(const void* bytes, std::size_t count) {
  if (file_ == nullptr) throw ToolFailure("cannot write " + path_ + ": the file is closed");
  if (std::fwrite(bytes, 1, count, file_) != count) Fail(errno);
  bytes_ += count;
}

void ByteFile::Close() {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  // Cleared before anything can throw, so the destructor cannot close the handle twice. A second
  // Close() returns at once and a later Write() raises.
  file_ = nullptr;
  if (std::fflush(file) != 0) {
    // Saved because fclose may overwrite errno.
    int error = errno;
    if (!standardOutput_) std::fclose(file);
    Fail(error);
  }
  if (!standardOutput_ && std::fclose(file) != 0) Fail(errno);
}

void SampleFile::Write(const std::int16_t* samples, std::size_t count) {
  std::vector<unsigned char> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // Going through unsigned keeps the bit pattern and makes the shift well defined: -2 becomes
    // 0xFFFE, stored as FE FF.
    auto value = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<unsigned char>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
  }
  file_.Write(bytes.data(), bytes.size());
}

OutputReservation::OutputReservation(const std::string& path, bool replace) : path_(path) {
  if (path == "-") return;
  if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    if (!replace) throw ToolFailure(path + " exists: give --force to replace it");
  } else {
    created_ = true;
  }
  // Append mode creates a missing file yet leaves existing contents intact, where "wb" would
  // truncate them.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    created_ = false;
    throw ToolFailure("cannot write " + path + ": " + std::strerror(errno));
  }
  std::fclose(file);
}

OutputReservation::~OutputReservation() {
  if (created_ && !keep_) std::remove(path_.c_str());
}

void ReplaceFileContents(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) throw ToolFailure("cannot write " + temporary + ": " + std::strerror(errno));
  // Flushing here brings out errors of buffered data while errno still belongs to them.
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  int error = errno;
  // Closed even after a failed write, so the handle is released before the temporary file is
  // removed.
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    throw ToolFailure("cannot write " + temporary + ": " + std::strerror(written ? errno : error));
  }
  // Replacing an existing file by renaming works in one step on POSIX; where rename refuses an
  // existing target, the old file is removed first.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(path.c_str());
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
      throw ToolFailure("cannot replace " + path + ": " + std::strerror(errno));
  }
}

}  // namespace tavrotool
