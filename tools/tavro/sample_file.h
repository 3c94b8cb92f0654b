#pragma once
// The files of a recording. Every failed write or close raises ToolFailure with the system's
// reason ("No space left on device"), so a full disk never passes for a complete recording.
#include <cstdint>
#include <cstdio>
#include <string>


namespace tavrotool {

// A file written from the start. The path "-" is standard output, switched to binary where the
// platform distinguishes.
class ByteFile {
 public:
  // Raises ToolFailure "cannot write PATH: <the system's reason>".
  explicit ByteFile(const std::string& path);
  ~ByteFile();
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;

  void Write(const void* bytes, std::size_t count);
  // Flushes and closes; raises ToolFailure when the data did not reach the file.
  void Close();
  std::uint64_t bytesWritten() const { return bytes_; }

 private:
  [[noreturn]] void Fail(int error) const;

  std::string path_;
  std::FILE* file_ = nullptr;
  bool standardOutput_ = false;
  std::uint64_t bytes_ = 0;
};

// The recording's data file: 16-bit samples written little-endian whatever the host's byte order.
class SampleFile {
 public:
  explicit SampleFile(const std::string& path) : file_(path) {}
  void Write(const std::int16_t* samples, std::size_t count);
  void Close() { file_.Close(); }

 private:
  ByteFile file_;
};

// Makes sure `path` can be written before a recording sets anything up, without changing an
// existing file: raises ToolFailure "PATH exists: give --force to replace it" unless `replace`,
// and "cannot write PATH: <the system's reason>". A file this call had to create is removed again
// by the destructor unless Keep() was called, so a recording that fails before it starts leaves
// nothing behind. The path "-" (standard output) is always writable.
class OutputReservation {
 public:
  OutputReservation(const std::string& path, bool replace);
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
