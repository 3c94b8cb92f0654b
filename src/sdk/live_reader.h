#pragma once
// LiveReader: the one reading loop under every block reader: tavro::Acquisition (and through it
// the Python package and the tool), the COM server's ITavroBlockReading, and hub consumers.
//
// From BeginRun to EndRun what its RowSource delivers is taken into a recording engine whether or
// not anyone reads, so that a reader that pauses loses nothing to the session's receive buffers.
// One pump at a time collects and places: a read that waits for rows pumps itself, as a reader
// of the source would (so that a program that reads promptly reads in one thread, without a
// hand-over per block), and a thread of the reader's own pumps whenever no read has waited for a
// couple of milliseconds (a program that computes, plots or pauses). The engine holds at most the buffer (buffer seconds of rows, or
// more while a read asks for more); beyond it the oldest unread rows are given up, taken as zeros
// in place and listed as overrun, apart from what the device lost.
//
// A run whose source delivers nothing for the silence limit (5 s), or whose source says its data
// are gone, is lost: the thread ends, reads deliver what had arrived and then raise
// tavro::DeviceLost (or the source's own failure).
//
// Thread safety: every call may come from any thread at once, reads included (each read takes
// whole consecutive rows); BeginRun, EndRun and the destructor must not overlap each other.
// Calls take the reader's lock, never a session lock: EndRun and the destructor wait for the
// thread, which takes its source's data path lock (never the session lock, so that no control
// exchange holds it up), so they must be called WITHOUT that lock.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/thread_annotations.h"
#include "sdk/row_source.h"
#include "sdk/waitable_lock.h"
#include "tavro/block.h"

namespace tavro {

class LiveReader {
 public:
  static constexpr double kDefaultBufferSeconds = 10;
  static constexpr std::chrono::milliseconds kSilenceLimit{5000};

  // `source` outlives the reader; `origin` names where its data come from in the text of a lost
  // run ("Tavro at 10.0.0.7").
  LiveReader(RowSource& source, std::string origin, std::chrono::milliseconds silenceLimit = kSilenceLimit);
  // Ends a run still going, without collecting what is still on its way.
  ~LiveReader();
  LiveReader(const LiveReader&) = delete;
  LiveReader& operator=(const LiveReader&) = delete;

  // The buffer's size in seconds of rows (from the next run on); raises tavro::InvalidArgument
  // for a value that is not a positive number of at most a day.
  void SetBufferSeconds(double seconds);
  double bufferSeconds() const;

  // A new run: row 0 again, the figures anew; the thread starts reading. The source's streams
  // have just been started.
  void BeginRun();
  // The source's streams were stopped: what is still on its way is collected until nothing more
  // comes for a moment, then the thread ends. The rows stay to be read.
  void EndRun();
  // Between BeginRun and EndRun, and not lost.
  bool Reading() const;
  // The run was lost (its source failed or fell silent).
  bool Lost() const;

  std::size_t columns() const { return columns_; }
  // Rows ready now (given-up rows included: they are read as zeros).
  std::uint64_t Available() const;
  // Waits up to `timeout` (as Read's) until `rows` rows are ready, or no run is reading; returns
  // the rows ready then, taking none. The buffer holds at least `rows` rows from then on.
  std::uint64_t WaitAvailable(std::uint64_t rows, std::chrono::milliseconds timeout);
  // Waits up to `timeout` (any length: the longest ones mean no limit) until `rows` rows are
  // ready, then copies them into `out`; fewer when the time passed first, and at once what is
  // there when no run is reading. Once a lost run's rows are all read, raises what lost it.
  // The buffer holds at least `rows` rows while this read waits, and from then on.
  // `out` must hold rows x columns() samples (the caller checks).
  Block Read(std::span<std::uint16_t> out, std::uint64_t rows, std::chrono::milliseconds timeout);
  // Copies the newest ready rows (up to `rows`, read or not) without taking them. From the first
  // call on, that many rows are kept after they are read.
  Block Latest(std::span<std::uint16_t> out, std::uint64_t rows);
  // Fills every stream up to `rows` rows from the run's start (tavro::Acquisition::FillTo).
  void FillTo(std::uint64_t rows);

  std::uint64_t DatagramsLost() const;
  std::optional<StreamFigures> Figures(std::size_t stream) const;
  std::uint64_t RowsOverrun() const;
  std::vector<OverrunRange> Overruns() const;
  std::uint64_t FailedReceives() const;
  std::string LastReceiveFailure() const;
  std::optional<std::int64_t> FirstArrival() const;  // microseconds since the Unix epoch
  std::optional<std::uint32_t> FirstTimestamp() const;

 private:
  void Run();
  // Waits with the lock held (left while waiting) until `rows` are ready, no run is reading, or
  // the deadline passed, pumping whenever nobody else does.
  void AwaitRows(WaitableLock::Guard& hold, std::uint64_t rows, std::optional<std::chrono::steady_clock::time_point> deadline)
      REQUIRES(lock_);
  void HoldAtLeast(std::uint64_t rows) REQUIRES(lock_);
  // One round of the pump: collects for up to `wait` (the lock left meanwhile), places what
  // came and lets it go; a source that fails, or falls silent for the silence limit, loses the
  // run. Returns whether anything came. REQUIRES: nobody else pumps.
  bool Pump(WaitableLock::Guard& hold, std::chrono::milliseconds wait) REQUIRES(lock_);
  void Fail(std::exception_ptr failure) REQUIRES(lock_);
  std::uint64_t BufferRows() const REQUIRES(lock_);
  Block ToBlock(const BlockInfo& info) const;

  RowSource& source_;
  const std::string origin_;
  const std::chrono::milliseconds silenceLimit_;
  const std::size_t columns_;
  mutable WaitableLock lock_;
  std::optional<RecordingEngine> engine_ GUARDED_BY(lock_);
  double bufferSeconds_ GUARDED_BY(lock_) = kDefaultBufferSeconds;
  std::uint64_t largestRead_ GUARDED_BY(lock_) = 0;
  std::uint64_t latestRows_ GUARDED_BY(lock_) = 0;
  bool reading_ GUARDED_BY(lock_) = false;    // a run is being read
  bool stopping_ GUARDED_BY(lock_) = false;   // EndRun asked the thread to finish
  bool abandon_ GUARDED_BY(lock_) = false;    // ... without collecting what is on its way
  std::exception_ptr failure_ GUARDED_BY(lock_);
  bool pumping_ GUARDED_BY(lock_) = false;    // a read or the thread collects and places
  std::size_t readersWaiting_ GUARDED_BY(lock_) = 0;
  std::chrono::steady_clock::time_point readerLeft_ GUARDED_BY(lock_);  // the last read's end
  // When the last datagram came, on the component's clock (foundation/tick_count.h), which a
  // test of a lost device runs fast.
  std::uint32_t lastData_ GUARDED_BY(lock_) = 0;
  double perSecond_ GUARDED_BY(lock_) = 0;    // datagrams a second, over the last whole window
  std::chrono::steady_clock::time_point windowStart_ GUARDED_BY(lock_);
  std::size_t inWindow_ GUARDED_BY(lock_) = 0;
  std::uint64_t smallestWait_ GUARDED_BY(lock_) = ~std::uint64_t{0};  // rows the readers wait for
  std::uint64_t failedReceives_ GUARDED_BY(lock_) = 0;
  std::string lastFailure_ GUARDED_BY(lock_);
  std::thread thread_;
};

}  // namespace tavro
