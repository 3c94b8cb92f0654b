#pragma once
// The soak's readers: one acquisition of a round, read while the round runs through one of the
// public read paths, by a consumer thread of its own. Natively (soak_readers_posix.cpp) the SDK's
// two: blocks (tavro::Acquisition::Read, rows of random counts with random time-outs, the
// consumer pausing at random, at times for longer than the acquisition's buffer) and buffer by
// buffer (NextBuffer). Built for Windows (soak_readers_win32.cpp), the automation server's
// ITavroBlockReading::ReadBlock, the way a COM client reads blocks.
//
// Thread safety: a reader is made, started, stopped and finished on the soak's main thread; its
// consumer thread is its own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak_rows.h"

namespace tavrosoak {

// The soak's three acquisitions.
enum class Kind { Headstage, PanelAnalog, Digital };
constexpr Kind kKinds[] = {Kind::Headstage, Kind::PanelAnalog, Kind::Digital};

// One stream of an acquisition, in column order.
struct SoakStream {
  std::uint32_t id = 0;
  unsigned columns = 1;
};

// What a reader took in one round.
struct RoundReading {
  std::string way;  // "blocks", "buffers" or "ReadBlock"
  std::vector<SoakStream> streams;
  std::uint64_t failedReceives = 0;
  bool failedReceivesKnown = true;  // the read path counts them

  // Buffer by buffer: every buffer, by stream, in the order it came, and its samples checked.
  bool byBuffers = false;
  std::map<std::uint32_t, std::vector<Arrival>> arrivals;
  std::uint64_t samplesChecked = 0;
  std::vector<std::string> wrongSamples;
  std::uint64_t lostCounted = 0;  // the reader's count of datagrams lost

  // By blocks: consecutive blocks from row 0, the time stamp of row 0, and the reader's own
  // figures where it has them.
  std::vector<ReadBlock> blocks;
  std::optional<std::uint32_t> row0Timestamp;
  std::optional<std::uint64_t> overrunCounted;
  std::vector<std::uint64_t> rowsDropped;  // per stream; empty where the reader does not say
  std::vector<std::uint64_t> rowsFilled;
  // The longest the consumer paused while the acquisition ran, in seconds, and the rows its
  // buffer held.
  double longestPause = 0;
  double bufferSeconds = 0;
  double rowsPerSecond = 0;

  // A failure of the read path itself (a read that raised): always a mismatch.
  std::vector<std::string> failures;
};

class SoakReader {
 public:
  virtual ~SoakReader() = default;
  // The acquisition's streams, in column order.
  virtual std::vector<SoakStream> Streams() const = 0;
  // Starts the acquisition, then its consumer.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Ends the consumer once the acquisition has stopped, and takes what is left to read. A block
  // reader then knows its row 0; `Complete` gives it the rows the model says the run has, which
  // it reads to the end where its path can (the SDK fills what never came, FillTo).
  virtual RoundReading Finish() = 0;
  virtual void Complete(RoundReading& reading, std::uint64_t rows) = 0;
};

// The device session the soak's readers share.
class SoakDevice {
 public:
  virtual ~SoakDevice() = default;
  // A reader for one acquisition of `kind`, its way of reading drawn from `random`.
  virtual std::unique_ptr<SoakReader> Reader(Kind kind, std::mt19937& random) = 0;
};

// Opens the device at `address` for the read path this build drives.
std::unique_ptr<SoakDevice> OpenSoakDevice(const std::string& address);

// A block consumer's pauses between reads: mostly a few milliseconds; now and then most of what
// the buffer can bear beside a silent stream's lag; rarely longer than the buffer, which gives up
// rows. Keeps the longest part of a pause that fell while the acquisition ran.
class Pauses {
 public:
  using Clock = std::chrono::steady_clock;

  // On the consumer's thread: sleeps one pause, ending early once `stop` is set.
  void Take(std::mt19937& random, double bufferSeconds, const std::atomic<bool>& stop) {
    const double draw = std::uniform_real_distribution<double>(0, 1)(random);
    const double seconds = draw < 0.02   ? bufferSeconds + std::uniform_real_distribution<double>(0.5, 2)(random)
                           : draw < 0.10 ? std::uniform_real_distribution<double>(0, 0.4)(random)
                                         : std::uniform_real_distribution<double>(0, 0.02)(random);
    const Clock::time_point began = Clock::now();
    const auto until = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!stop && Clock::now() < until) {
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), until - Clock::now()));
    }
    const Clock::time_point end = std::min(Clock::now(), stopped_.load());
    if (end > began) longest_ = std::max(longest_, std::chrono::duration<double>(end - began).count());
  }
  // On the thread that stops the acquisition, once it has stopped.
  void Stopped() { stopped_ = Clock::now(); }
  // Once the consumer has ended.
  double longest() const { return longest_; }

 private:
  std::atomic<Clock::time_point> stopped_{Clock::time_point::max()};
  double longest_ = 0;
};

}  // namespace tavrosoak
