#pragma once
// The recording's data file: 16-bit samples written little-endian whatever the host's byte
// order. Created (or emptied) when opened; every failed write or close raises ToolFailure with
// the system's reason, so a full disk never passes for a complete recording.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrotool {

class SampleFile {
 public:
  // Raises UsageError "cannot write --out PATH: <reason>": the path is the user's argument.
  explicit SampleFile(const std::string& path);
  ~SampleFile();
  SampleFile(const SampleFile&) = delete;
  SampleFile& operator=(const SampleFile&) = delete;

  void Write(const std::int16_t* samples, std::size_t count);
  // Flushes and closes; raises ToolFailure when the data did not reach the file.
  void Close();
  std::uint64_t bytesWritten() const { return bytes_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// Makes sure `path` can be written before a recording sets anything up, without changing an
// existing file: raises UsageError "cannot write --out PATH: <reason>". A file this call had to
// create is removed again by the destructor unless Keep() was called, so a recording that fails
// before it starts leaves nothing behind.
class OutputReservation {
 public:
  explicit OutputReservation(const std::string& path);
  ~OutputReservation();
  OutputReservation(const OutputReservation&) = delete;
  OutputReservation& operator=(const OutputReservation&) = delete;
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool created_ = false;
  bool keep_ = false;
};

// Writes `text` to `path` through a temporary file beside it that then replaces `path`, so that
// a reader never sees half a file. Raises ToolFailure.
void ReplaceFileContents(const std::string& path, const std::string& text);

}  // namespace tavrotool
