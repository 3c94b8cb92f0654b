#pragma once
// The files of a recording. Every failed write or close raises ToolFailure with the system's
// reason ("No space left on device"), so a full disk never passes for a complete recording, and
// the bytes that did reach the file are counted, so that a recording cut short can keep its whole
// rows and say exactly how many there are.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tool_failure.h"

namespace tavrotool {

// A file written from the start, unbuffered: each Write goes to the system at once, so that
// bytesWritten() is what the file took. The path "-" is standard output, switched to binary
// where the platform distinguishes.
class ByteFile {
 public:
  // Raises ToolFailure "cannot write PATH: <the system's reason>".
  explicit ByteFile(const std::string& path);
  ~ByteFile();
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;

  // On a failure, the part that was taken before it still counts in bytesWritten().
  void Write(const void* bytes, std::size_t count);
  // Closes; raises ToolFailure when the data did not reach the file.
  void Close();
  std::uint64_t bytesWritten() const { return bytes_; }
  // Once closed: makes a regular file `bytes` long when it is longer (standard output and other
  // files that cannot be cut are left), and returns the file's length afterwards (bytesWritten()
  // for those). Raises ToolFailure when the file cannot be cut.
  std::uint64_t CutTo(std::uint64_t bytes);

 private:
  [[noreturn]] void Fail(int error) const;

  std::string path_;
  std::string shownPath_;
  std::FILE* file_ = nullptr;
  bool standardOutput_ = false;
  std::uint64_t bytes_ = 0;
};

// The recording's data file: 16-bit samples written little-endian whatever the host's byte order,
// on a thread of its own, so that reading the device and writing the file go on side by side (a
// recorder that writes between its reads reads only half as fast, and a disk that stalls stalls
// only the writer; the acquisition's background buffer holds what comes meanwhile). Blocks wait
// for the writer up to kQueuedBytes; a Write that finds the queue full waits for room.
//
// A failed write stops the writer: from then on Write and Close raise ToolFailure with its
// reason, and samplesWritten() is what the file took. Write and Close are called from one thread.
class SampleFile {
 public:
  static constexpr std::size_t kQueuedBytes = 64 * 1024 * 1024;

  explicit SampleFile(const std::string& path);
  // Writes what is queued, then closes, ignoring a failure (Close reports it).
  ~SampleFile();
  SampleFile(const SampleFile&) = delete;
  SampleFile& operator=(const SampleFile&) = delete;

  // Queues the first `count` samples of `samples` for writing and hands back, in `samples`, a
  // buffer of at least the same size for the next block (one the writer is done with), so that
  // nothing is copied. Raises ToolFailure when an earlier write failed.
  void Write(std::vector<std::int16_t>& samples, std::size_t count);
  // Waits until every block is written, then closes; raises ToolFailure when a write or the
  // close failed.
  void Close();
  // Samples the file has taken so far.
  std::uint64_t samplesWritten() const { return written_.load() / 2; }
  // See ByteFile::CutTo, in samples. After Close.
  std::uint64_t CutTo(std::uint64_t samples) { return file_.CutTo(samples * 2) / 2; }

 private:
  struct Queued {
    std::vector<std::int16_t> samples;
    std::size_t count = 0;
  };
  void Run();
  // Raises the writer's failure, if it failed.
  void ThrowIfFailed() const;

  ByteFile file_;
  std::atomic<std::uint64_t> written_{0};  // bytes the file took
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;                     // guarded by lock_
  std::vector<std::vector<std::int16_t>> free_;  // guarded by lock_: buffers written, for reuse
  std::size_t queuedBytes_ = 0;                  // guarded by lock_
  bool closing_ = false;                         // guarded by lock_
  std::optional<ToolFailure> failure_;           // guarded by lock_
  std::vector<unsigned char> bytes_;             // the writer's: a big-endian host's conversion
  std::thread writer_;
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

// Raises UsageError when two of `paths` ("-" aside) name one file: the same path, or one reached
// through links or "..", or a hard link of the other. `what` names each path for the message
// ("--out", "--sidecar", "the mask"); `paths` and `what` have the same length.
void RefuseSharedPaths(const std::vector<std::string>& paths, const std::vector<std::string>& what);

// Writes `text` to `path` through a temporary file beside it (PATH.part) that then replaces
// `path`, so that a reader never sees half a file. Raises ToolFailure.
void ReplaceFileContents(const std::string& path, const std::string& text);

// The sidecar of a recording while it runs. The first one is written with room to spare (blanks
// after the JSON), so that the last one can be written even when the recording has filled the
// disk: it replaces the file as ReplaceFileContents does, or, when there is no room for that,
// is written over the first one in place.
class SidecarFile {
 public:
  // Bytes kept free behind the first sidecar for what the last one adds (gaps, the time map,
  // the error).
  static constexpr std::size_t kRoomToSpare = 64 * 1024;

  explicit SidecarFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  void WriteFirst(const std::string& text);
  // Raises ToolFailure when neither way works.
  void WriteLast(const std::string& text);

 private:
  std::string path_;
  std::size_t room_ = 0;  // the length of the file the first write left
};

}  // namespace tavrotool
