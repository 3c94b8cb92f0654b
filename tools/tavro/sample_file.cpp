/*
 * Puts samples and sidecars on disk. SampleFile queues blocks from its caller and one writer
 * thread passes them to a ByteFile; lock_ guards the queue, the spare buffers and the failure, and
 * changed_ wakes both sides. A failed write ends the thread, and the caller learns of it at its
 * next Write or Close. The rest reserves output paths before recording, refuses paths that meet in
 * one file, and replaces the sidecar through a temporary file.
 */
#include "sample_file.h"

#include <bit>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "console.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) { return std::strerror(error); }

// The file a path leads to, with links and ".." resolved as far as the path exists.
fs::path Resolved(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  // When links cannot be resolved, the path is only tidied by its text, so "a/../x" still becomes
  // "x".
  return error ? fs::absolute(path).lexically_normal() : resolved;
}

bool SameFile(const std::string& a, const std::string& b) {
  // Comparing resolved paths also works for files that do not exist yet, which the comparison
  // below cannot do.
  if (Resolved(a) == Resolved(b)) return true;
  std::error_code error;
  return fs::equivalent(a, b, error);  // hard links of one file; false when either is missing
}

}  // namespace

ByteFile::ByteFile(const std::string& path) : path_(path), shownPath_(path) {
  if (path == "-") {
    SetStandardOutputBinary();
    file_ = stdout;
    standardOutput_ = true;
    shownPath_ = "standard output";
  } else {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) Fail(errno);
  }
  // Unbuffered: a failed write leaves nothing waiting in a buffer, so what was counted is what
  // the file took.
  std::fflush(file_);
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

// A failure to close goes unreported here, so the owner calls Close to learn of it.
ByteFile::~ByteFile() {
  if (file_ != nullptr && !standardOutput_) std::fclose(file_);
}

void ByteFile::Fail(int error) const { throw ToolFailure("cannot write " + shownPath_ + ": " + Reason(error)); }

void ByteFile::Write(const void* bytes, std::size_t count) {
  if (file_ == nullptr) throw ToolFailure("cannot write " + shownPath_ + ": the file is closed");
  const std::size_t taken = std::fwrite(bytes, 1, count, file_);
  // Counted before the check, so a write that failed halfway still adds the bytes the file took.
  bytes_ += taken;
  if (taken != count) Fail(errno);
}

void ByteFile::Close() {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  // Cleared before anything can fail: a second Close does nothing, the destructor does not close
  // the file again, and a later Write reports it closed.
  file_ = nullptr;
  if (std::fflush(file) != 0) {
    int error = errno;
    if (!standardOutput_) std::fclose(file);
    Fail(error);
  }
  if (!standardOutput_ && std::fclose(file) != 0) Fail(errno);
}

// Returns the length the file ends up with. With a limit of 800, a file of 803 bytes is cut to 800
// and one of 640 stays as it is. Standard output and devices cannot be cut, so they give the count
// of bytes written.
std::uint64_t ByteFile::CutTo(std::uint64_t bytes) {
  std::error_code error;
  if (standardOutput_ || !fs::is_regular_file(path_, error)) return bytes_;
  std::uintmax_t size = fs::file_size(path_, error);
  if (error) throw ToolFailure("cannot read the length of " + path_ + ": " + error.message());
  if (size > bytes) {
    fs::resize_file(path_, bytes, error);
    if (error) throw ToolFailure("cannot cut " + path_ + " to its whole rows: " + error.message());
    size = bytes;
  }
  return size;
}

// The thread starts running Run at once, so writer_ must be declared after every member that Run
// uses.
SampleFile::SampleFile(const std::string& path) : file_(path), writer_(&SampleFile::Run, this) {}

SampleFile::~SampleFile() {
  try {
    Close();
  } catch (const ToolFailure&) {
    // Reported by a Close of the owner's; a destructor raises nothing.
  }
}

// Call it with lock_ held or after the writer thread has been joined, since the thread sets
// failure_.
void SampleFile::ThrowIfFailed() const {
  if (failure_) throw *failure_;
}

// Takes the caller's buffer without copying and gives back another of the same size, whose
// contents are left over from earlier use. `count` may be smaller than the buffer but not larger.
// Blocks while the queue is full.
void SampleFile::Write(std::vector<std::int16_t>& samples, std::size_t count) {
  const std::size_t bytes = count * 2;
  std::unique_lock<std::mutex> hold(lock_);
  ThrowIfFailed();
  // Room for the block, but never so little that one block cannot pass.
  changed_.wait(hold, [&] { return failure_ || queue_.empty() || queuedBytes_ + bytes <= kQueuedBytes; });
  // The wait also ends when the writer fails, and then the block must not be queued.
  ThrowIfFailed();
  std::vector<std::int16_t> next;
  if (!free_.empty()) {
    next = std::move(free_.back());
    free_.pop_back();
  }
  next.resize(samples.size());
  queue_.push_back({std::move(samples), count});
  queuedBytes_ += bytes;
  samples = std::move(next);
  changed_.notify_all();
}

void SampleFile::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and everything written
    Queued block = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released during the write so that the caller can go on queuing. The block still
    // counts in queuedBytes_ until it is written.
    hold.unlock();
    std::optional<ToolFailure> failed;
    try {
      // The file is little-endian, as the samples already are on such a host: written as they are.
      if constexpr (std::endian::native == std::endian::little) {
        file_.Write(block.samples.data(), block.count * 2);
      } else {
        bytes_.resize(block.count * 2);
        for (std::size_t i = 0; i < block.count; ++i) {
          auto value = static_cast<std::uint16_t>(block.samples[i]);
          // Low byte first: -2 is 0xFFFE and goes out as FE FF.
          bytes_[2 * i] = static_cast<unsigned char>(value & 0xFF);
          bytes_[2 * i + 1] = static_cast<unsigned char>(value >> 8);
        }
        file_.Write(bytes_.data(), bytes_.size());
      }
    } catch (const ToolFailure& e) {
      failed = e;
    }
    written_ = file_.bytesWritten();
    hold.lock();
    queuedBytes_ -= block.count * 2;
    free_.push_back(std::move(block.samples));
    if (failed) {
      failure_ = failed;
      queue_.clear();  // nothing after a failed write reaches the file
      queuedBytes_ = 0;
    }
    changed_.notify_all();
    if (failed) return;
  }
}

void SampleFile::Close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    changed_.notify_all();
  }
  // Joined without the lock, which the writer needs to empty the queue. On a second call the
  // thread is no longer joinable and this is skipped.
  if (writer_.joinable()) writer_.join();
  ThrowIfFailed();
  file_.Close();
}

OutputReservation::OutputReservation(const std::string& path, bool replace) : path_(path) {
  if (path == "-") return;
  if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    if (!replace) throw ToolFailure(path + " exists: give --force to replace it");
  } else {
    created_ = true;
  }
  // Append mode creates a missing file and proves the path writable without emptying one that
  // exists.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    created_ = false;
    throw ToolFailure("cannot write " + path + ": " + Reason(errno));
  }
  std::fclose(file);
}

OutputReservation::~OutputReservation() {
  if (created_ && !keep_) std::remove(path_.c_str());
}

void RefuseSharedPaths(const std::vector<std::string>& paths, const std::vector<std::string>& what) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (std::size_t j = i + 1; j < paths.size(); ++j) {
      if (paths[i] == "-" || paths[j] == "-" || !SameFile(paths[i], paths[j])) continue;
      throw UsageError(what[j] + " " + paths[j] + " is the same file as " + what[i] + " " + paths[i] +
                       ": the samples, the sidecar and the mask need a file each");
    }
  }
}

void ReplaceFileContents(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) throw ToolFailure("cannot write " + temporary + ": " + Reason(errno));
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  // Saved before fclose, which may change errno.
  int error = errno;
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    throw ToolFailure("cannot write " + temporary + ": " + Reason(written ? errno : error));
  }
  // Replacing an existing file by renaming works in one step on POSIX; where rename refuses an
  // existing target, the old file is removed first.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(path.c_str());
    if (std::rename(temporary.c_str(), path.c_str()) != 0) throw ToolFailure("cannot replace " + path + ": " + Reason(errno));
  }
}

void SidecarFile::WriteFirst(const std::string& text) {
  std::string padded = text;
  // Trailing spaces and a newline are valid after JSON, so the padded sidecar still parses.
  padded.append(kRoomToSpare, ' ');
  padded.back() = '\n';
  ReplaceFileContents(path_, padded);
  room_ = padded.size();
}

void SidecarFile::WriteLast(const std::string& text) {
  try {
    ReplaceFileContents(path_, text);
    return;
  } catch (const ToolFailure&) {
    // No room for a second file (a full disk): the first one's room takes the text instead.
    if (text.size() > room_) throw;
    // Opened without truncation, so the text overwrites space the file already holds; the rest of
    // the padding is cut off afterwards. If this fails too, the bare throw passes on the first
    // failure.
    std::FILE* file = std::fopen(path_.c_str(), "r+b");
    if (file == nullptr) throw;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    bool closed = std::fclose(file) == 0;
    std::error_code error;
    if (written && closed) fs::resize_file(path_, text.size(), error);
    if (!written || !closed || error) throw;
  }
}

}  // namespace tavrotool
