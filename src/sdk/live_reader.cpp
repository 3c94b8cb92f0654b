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

// The longest one round of the pump waits for data before it looks whether it should stop.
constexpr std::chrono::milliseconds kCollectWait{100};
// The thread pumps once no read has waited for this long: far less than the session's receive
// buffers last (6000 datagrams: 4 ms at the highest rates, 280 ms for a 640-channel headstage).
constexpr std::chrono::milliseconds kHandBack{2};
// At a device's usual rates (up to some tens of thousands of datagrams a second) the thread naps
// after each batch, so that it wakes about a thousand times a second rather than once per
// datagram; a nap then costs a few dozen of the session's receive buffers. At higher rates those
// buffers last a few milliseconds only, and it never naps.
constexpr double kNapBelowPerSecond = 100000;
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
    lastData_ = TickCount();
    windowStart_ = Clock::now();
    readerLeft_ = Clock::time_point{};
    inWindow_ = 0;
    perSecond_ = kNapBelowPerSecond;  // none measured yet: no nap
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
  WaitableLock::Guard hold(lock_);
  while (!stopping_ && !failure_) {
    // A read pumps while it waits; one that has just returned will most often be back at once.
    if (pumping_ || readersWaiting_ > 0 || Clock::now() - readerLeft_ < kHandBack) {
      hold.Wait(kHandBack);
      continue;
    }
    const bool came = Pump(hold, kCollectWait);
    if (came && perSecond_ < kNapBelowPerSecond) {
      lock_.Leave(hold);
      std::this_thread::sleep_for(kNap);
      lock_.Enter(hold);
    }
  }
  // What is still on its way after the stop, once no read pumps any more.
  while (!abandon_ && !failure_ && pumping_) hold.Wait(kHandBack);
  try {
    for (int round = 0; round < kDrainRounds && !abandon_ && !failure_ && Pump(hold, kDrainQuiet); ++round) {
    }
  } catch (...) {
    // The run has ended: what did not come is not a failure of the rows already there.
  }
  reading_ = false;
  lock_.NotifyAll();
}

bool LiveReader::Pump(WaitableLock::Guard& hold, std::chrono::milliseconds wait) {
  pumping_ = true;
  lock_.Leave(hold);
  Collected collected;
  std::exception_ptr failure;
  try {
    collected = source_.Collect(wait);
  } catch (...) {
    failure = std::current_exception();
  }
  lock_.Enter(hold);
  const Clock::time_point now = Clock::now();
  if (!failure && collected.items > 0) {
    try {
      source_.Place(*engine_, MicrosecondsNow());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  lock_.Leave(hold);
  source_.Release();
  lock_.Enter(hold);
  pumping_ = false;
  if (collected.failedReceives > 0) {
    failedReceives_ += collected.failedReceives;
    lastFailure_ = collected.lastFailure;
  }
  inWindow_ += collected.items;
  if (now - windowStart_ >= kRateWindow) {
    perSecond_ = static_cast<double>(inWindow_) / std::chrono::duration<double>(now - windowStart_).count();
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (collected.items > 0) {
    lastData_ = TickCount();
  } else if (!failure && reading_ && !stopping_ && TickCount() - lastData_ >= silenceLimit_.count()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silenceLimit_).count();
    failure = std::make_exception_ptr(DeviceLost("no data from " + origin_ + " for " + std::to_string(seconds) +
                                                 " s while the acquisition ran: it stopped sending or its connection is broken"));
  }
  if (failure) {
    if (stopping_) std::rethrow_exception(failure);  // the drain ends; the rows there stay good
    Fail(failure);
  } else if (engine_->RowsReady() >= smallestWait_ || readersWaiting_ > 0) {
    smallestWait_ = ~std::uint64_t{0};
    lock_.NotifyAll();  // rows for a waiting read, or the pump free for one
  }
  return collected.items > 0;
}

void LiveReader::Fail(std::exception_ptr failure) {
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
  ++readersWaiting_;
  for (;;) {
    const std::uint64_t ready = engine_ ? engine_->RowsReady() : 0;
    if (ready >= rows || !reading_) break;
    std::chrono::milliseconds slice = kWaitSlice;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) break;
      slice = std::min(slice, left);
    }
    if (!pumping_ && !stopping_) {
      Pump(hold, std::min(slice, kCollectWait));
      continue;
    }
    smallestWait_ = std::min(smallestWait_, rows);
    hold.Wait(slice);
  }
  --readersWaiting_;
  readerLeft_ = Clock::now();
  if (readersWaiting_ > 0) lock_.NotifyAll();  // another waiting read takes the pump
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
  if (!engine_) return 0;
  std::uint64_t lost = 0;
  for (std::size_t stream = 0; stream < engine_->streamCount(); ++stream)
    lost += source_.DatagramsLost(stream).value_or(engine_->figures(stream).datagramsLost);
  return lost;
}

std::optional<StreamFigures> LiveReader::Figures(std::size_t stream) const {
  WaitableLock::Guard hold(lock_);
  if (!engine_ || stream >= engine_->streamCount()) return std::nullopt;
  StreamFigures figures = engine_->figures(stream);
  if (std::optional<std::uint64_t> lost = source_.DatagramsLost(stream)) figures.datagramsLost = *lost;
  return figures;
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
