#include "sdk/live_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/thread_name.h"
#include "foundation/tick_count.h"
#include "tavro/error.h"

namespace tavro {
namespace {

using Clock = std::chrono::steady_clock;

// The longest the thread waits for data before it looks whether it should stop.
constexpr std::chrono::milliseconds kCollectWait{100};
// At a device's usual rates (up to some tens of thousands of datagrams a second) the thread naps
// after each batch, so that it wakes about a thousand times a second rather than once per
// datagram; a nap then costs a few dozen of the session's receive buffers. At higher rates those
// buffers last a few milliseconds only, and it never naps.
constexpr double kNapBelowPerSecond = 100000;
constexpr std::size_t kBatchWithoutNap = 256;
constexpr std::chrono::milliseconds kNap{1};
// The rate that decides is taken over windows of this long.
constexpr std::chrono::milliseconds kRateWindow{100};
// After the streams were stopped, the rows still on their way: collected until nothing more
// comes for this long (at most kDrainRounds times).
constexpr std::chrono::milliseconds kDrainQuiet{20};
constexpr int kDrainRounds = 1000;
// A reader's wait is cut in slices of this, so that a clock change or a lost notification
// costs at most that long.
constexpr std::chrono::milliseconds kWaitSlice{1000};
// A wait this long means no limit (and keeps the deadline's arithmetic in range).
constexpr std::chrono::hours kNoLimit{24 * 365 * 100};
constexpr double kLargestBufferSeconds = 24 * 3600;

std::int64_t MicrosecondsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<Clock::time_point> DeadlineAfter(std::chrono::milliseconds timeout) {
  if (timeout >= kNoLimit) return std::nullopt;
  return Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
}

}  // namespace

LiveReader::LiveReader(RowSource& source, std::string origin, std::chrono::milliseconds silenceLimit)
    : source_(source), origin_(std::move(origin)), silenceLimit_(silenceLimit), columns_([&] {
        std::size_t columns = 0;
        for (const StreamLayout& stream : source.Layout()) columns += stream.columns;
        return columns;
      }()) {}

LiveReader::~LiveReader() {
  {
    WaitableLock::Guard hold(lock_);
    stopping_ = true;
    abandon_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void LiveReader::SetBufferSeconds(double seconds) {
  if (!(seconds > 0) || seconds > kLargestBufferSeconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    throw InvalidArgument(std::string("buffer_seconds must be more than 0 and at most 86400 (a day), not ") + text);
  }
  WaitableLock::Guard hold(lock_);
  bufferSeconds_ = seconds;
}

double LiveReader::bufferSeconds() const {
  WaitableLock::Guard hold(lock_);
  return bufferSeconds_;
}

std::uint64_t LiveReader::BufferRows() const {
  const auto rows = static_cast<std::uint64_t>(std::ceil(bufferSeconds_ * source_.RowsPerSecond()));
  return std::max<std::uint64_t>({rows, largestRead_, 1});
}

void LiveReader::BeginRun() {
  if (thread_.joinable()) thread_.join();  // a run that ended by a failure
  {
    WaitableLock::Guard hold(lock_);
    RecordingEngineOptions options = source_.EngineOptions();
    options.capacityRows = BufferRows();
    engine_.emplace(source_.Layout(), options);
    engine_->Retain(latestRows_);
    reading_ = true;
    stopping_ = false;
    abandon_ = false;
    failure_ = nullptr;
    failedReceives_ = 0;
    lastFailure_.clear();
  }
  thread_ = std::thread(&LiveReader::Run, this);
}

void LiveReader::EndRun() {
  {
    WaitableLock::Guard hold(lock_);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

bool LiveReader::Reading() const {
  WaitableLock::Guard hold(lock_);
  return reading_;
}

void LiveReader::Run() {
  NameCurrentThread("tavro-reader");
  // The silence is counted on the component's clock, which a test of a lost device runs fast.
  std::uint32_t lastData = TickCount();
  Clock::time_point windowStart = Clock::now();
  std::size_t inWindow = 0;
  double perSecond = kNapBelowPerSecond;  // in the last whole window; none taken yet: no nap
  for (;;) {
    {
      WaitableLock::Guard hold(lock_);
      if (stopping_) break;
    }
    std::size_t items = 0;
    try {
      const Collected collected = source_.Collect(kCollectWait);
      items = collected.items;
      if (Take(collected)) {
        lastData = TickCount();
      } else if (TickCount() - lastData >= silenceLimit_.count()) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silenceLimit_).count();
        throw DeviceLost("no data from " + origin_ + " for " + std::to_string(seconds) +
                         " s while the acquisition ran: it stopped sending or its connection is broken");
      }
    } catch (...) {
      Fail(std::current_exception());
      return;
    }
    const Clock::time_point now = Clock::now();
    inWindow += items;
    if (now - windowStart >= kRateWindow) {
      perSecond = static_cast<double>(inWindow) / std::chrono::duration<double>(now - windowStart).count();
      windowStart = now;
      inWindow = 0;
    }
    if (items > 0 && items < kBatchWithoutNap && perSecond < kNapBelowPerSecond) std::this_thread::sleep_for(kNap);
  }
  bool abandon;
  {
    WaitableLock::Guard hold(lock_);
    abandon = abandon_;
  }
  if (!abandon) Drain();
  WaitableLock::Guard hold(lock_);
  reading_ = false;
  lock_.NotifyAll();
}

bool LiveReader::Take(const Collected& collected) {
  const std::int64_t arrival = MicrosecondsNow();
  try {
    WaitableLock::Guard hold(lock_);
    if (collected.failedReceives > 0) {
      failedReceives_ += collected.failedReceives;
      lastFailure_ = collected.lastFailure;
    }
    if (collected.items > 0) {
      source_.Place(*engine_, arrival);
      if (engine_->RowsReady() >= smallestWait_) {
        smallestWait_ = ~std::uint64_t{0};
        lock_.NotifyAll();
      }
    }
  } catch (...) {
    source_.Release();
    throw;
  }
  source_.Release();
  return collected.items > 0;
}

void LiveReader::Drain() {
  try {
    for (int round = 0; round < kDrainRounds; ++round) {
      if (!Take(source_.Collect(kDrainQuiet))) return;
    }
  } catch (...) {
    // The run has ended: what did not come is not a failure of the rows already there.
  }
}

void LiveReader::Fail(std::exception_ptr failure) {
  WaitableLock::Guard hold(lock_);
  failure_ = failure;
  reading_ = false;
  lock_.NotifyAll();
}

bool LiveReader::Lost() const {
  WaitableLock::Guard hold(lock_);
  return failure_ != nullptr;
}

std::uint64_t LiveReader::Available() const {
  WaitableLock::Guard hold(lock_);
  return engine_ ? engine_->RowsReady() : 0;
}

void LiveReader::HoldAtLeast(std::uint64_t rows) {
  if (rows <= largestRead_) return;
  largestRead_ = rows;
  if (engine_) engine_->SetCapacity(BufferRows());
}

void LiveReader::AwaitRows(WaitableLock::Guard& hold, std::uint64_t rows, std::optional<Clock::time_point> deadline) {
  for (;;) {
    const std::uint64_t ready = engine_ ? engine_->RowsReady() : 0;
    if (ready >= rows || !reading_) return;
    std::chrono::milliseconds slice = kWaitSlice;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return;
      slice = std::min(slice, left);
    }
    smallestWait_ = std::min(smallestWait_, rows);
    hold.Wait(slice);
  }
}

std::uint64_t LiveReader::WaitAvailable(std::uint64_t rows, std::chrono::milliseconds timeout) {
  const std::optional<Clock::time_point> deadline = DeadlineAfter(timeout);
  WaitableLock::Guard hold(lock_);
  HoldAtLeast(rows);
  AwaitRows(hold, rows, deadline);
  return engine_ ? engine_->RowsReady() : 0;
}

Block LiveReader::Read(std::span<std::uint16_t> out, std::uint64_t rows, std::chrono::milliseconds timeout) {
  const std::optional<Clock::time_point> deadline = DeadlineAfter(timeout);
  WaitableLock::Guard hold(lock_);
  HoldAtLeast(rows);
  AwaitRows(hold, rows, deadline);
  if (!engine_) return Block{};
  if (engine_->RowsReady() == 0 && failure_) std::rethrow_exception(failure_);
  return ToBlock(engine_->Take(out, rows));
}

Block LiveReader::Latest(std::span<std::uint16_t> out, std::uint64_t rows) {
  WaitableLock::Guard hold(lock_);
  if (rows > latestRows_) {
    latestRows_ = rows;
    if (engine_) engine_->Retain(rows);
  }
  if (!engine_) return Block{};
  return ToBlock(engine_->Latest(out, rows));
}

void LiveReader::FillTo(std::uint64_t rows) {
  WaitableLock::Guard hold(lock_);
  if (!engine_) return;
  engine_->FillTo(rows, MicrosecondsNow());
  lock_.NotifyAll();
}

Block LiveReader::ToBlock(const BlockInfo& info) const {
  Block block;
  block.rows = info.rows;
  block.firstRow = info.firstRow;
  block.timestamp = info.timestamp;
  block.arrival = HostTime(std::chrono::duration_cast<HostTime::duration>(std::chrono::microseconds(info.arrival)));
  block.filled = info.filled;
  block.overrun = info.overrun;
  return block;
}

std::uint64_t LiveReader::DatagramsLost() const {
  WaitableLock::Guard hold(lock_);
  return engine_ ? engine_->DatagramsLost() : 0;
}

std::optional<StreamFigures> LiveReader::Figures(std::size_t stream) const {
  WaitableLock::Guard hold(lock_);
  if (!engine_ || stream >= engine_->streamCount()) return std::nullopt;
  return engine_->figures(stream);
}

std::uint64_t LiveReader::RowsOverrun() const {
  WaitableLock::Guard hold(lock_);
  return engine_ ? engine_->RowsOverrun() : 0;
}

std::vector<OverrunRange> LiveReader::Overruns() const {
  WaitableLock::Guard hold(lock_);
  return engine_ ? engine_->Overruns() : std::vector<OverrunRange>{};
}

std::uint64_t LiveReader::FailedReceives() const {
  WaitableLock::Guard hold(lock_);
  return failedReceives_;
}

std::string LiveReader::LastReceiveFailure() const {
  WaitableLock::Guard hold(lock_);
  return lastFailure_;
}

std::optional<std::int64_t> LiveReader::FirstArrival() const {
  WaitableLock::Guard hold(lock_);
  return engine_ ? engine_->firstArrival() : std::nullopt;
}

std::optional<std::uint32_t> LiveReader::FirstTimestamp() const {
  WaitableLock::Guard hold(lock_);
  return engine_ ? engine_->firstTimestamp() : std::nullopt;
}

}  // namespace tavro
