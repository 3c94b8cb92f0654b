#include "automation/block_reader.h"

#include <algorithm>
#include <string>

#include "automation/block_columns.h"
#include "device/tavro_device.h"
#include "foundation/critical_section.h"
#include "foundation/exceptions.h"
#include "foundation/kernel_event.h"
#include "foundation/tick_count.h"
#include "modules/channel_identifiers.h"
#include "modules/tavro_channel.h"
#include "sdk/component_errors.h"
#include "streaming/data_buffer.h"
#include "streaming/input_streaming.h"
#include "tavro/recording_engine.h"

namespace tavro {
namespace {

// How far one stream may lag the furthest before the rows it missed are filled, and how far a
// stream may jump ahead before its buffer is not trusted, in seconds of rows.
constexpr double kMaxLagSeconds = 2;
constexpr double kMaxJumpSeconds = 60;

// A read that waits for many rows sleeps at most this long between looks (milliseconds), and
// only when the rows missing take at least kShortestNap to arrive.
constexpr std::uint32_t kNap = 20;
constexpr std::uint32_t kShortestNap = 2;

}  // namespace

// The recording engine with the streams of the process's channels, in the order added.
class BlockReader::Placement {
 public:
  explicit Placement(const InputStreaming& streaming)
      : engine_(Layout(streaming), Options(streaming)), streamIndex_(kChannelIdentifierCount, kNoStream) {
    for (std::size_t i = 0; i < engine_.streamCount(); ++i) streamIndex_[engine_.layout(i).id] = i;
  }

  void Add(const DataBuffer& buffer) {
    const ReceiveRequest& request = buffer.request();
    if (request.streamId >= streamIndex_.size() || streamIndex_[request.streamId] == kNoStream) return;
    engine_.Add(streamIndex_[request.streamId], request.timestamp, {request.Payload(), buffer.DataSize()});
  }

  RecordingEngine& engine() { return engine_; }
  const RecordingEngine& engine() const { return engine_; }

 private:
  static constexpr std::size_t kNoStream = ~std::size_t{0};

  static std::vector<StreamLayout> Layout(const InputStreaming& streaming) {
    std::vector<StreamLayout> layout;
    for (const TavroChannel* channel : streaming.channels()) {
      const bool panel = dynamic_cast<const PanelAnalogInputChannel*>(channel) != nullptr;
      layout.push_back({channel->ID(), panel ? kPanelAnalogInputs : 1u});
    }
    return layout;
  }

  static RecordingEngineOptions Options(const InputStreaming& streaming) {
    RecordingEngineOptions options;
    bool panel = false;
    for (const TavroChannel* channel : streaming.channels())
      panel |= dynamic_cast<const PanelAnalogInputChannel*>(channel) != nullptr;
    // The front-panel stream's time stamp counts every sample of its 32-input frames.
    options.ticksPerRow = panel ? kPanelAnalogInputs : 1;
    const double rate = streaming.SampleRate();
    options.maxLagRows = static_cast<std::uint64_t>(rate * kMaxLagSeconds) + 1;
    options.maxJumpRows = static_cast<std::uint64_t>(rate * kMaxJumpSeconds) + 1;
    return options;
  }

  RecordingEngine engine_;
  std::vector<std::size_t> streamIndex_;  // stream identifier -> position in the layout
};

BlockReader::BlockReader(InputStreaming& streaming, std::uint32_t staleBuffers)
    : streaming_(streaming), staleBuffers_(staleBuffers) {}

BlockReader::~BlockReader() = default;

void BlockReader::Restart(std::uint32_t staleBuffers) {
  placement_.reset();
  lastFilled_.clear();
  staleBuffers_ = staleBuffers;
}

std::uint32_t BlockReader::firstTimestamp() const {
  return placement_ ? placement_->engine().firstTimestamp().value_or(0) : 0;
}

std::uint32_t BlockReader::Expected(std::uint32_t rows) const {
  if (!placement_) return 0;  // nothing came yet: wait for the first buffer
  const std::uint64_t ready = placement_->engine().RowsReady();
  if (ready >= rows) return 0;
  const double rate = streaming_.SampleRate();
  if (rate <= 0) return 0;
  const double milliseconds = static_cast<double>(rows - ready) * 1000.0 / rate;
  return milliseconds >= kNap ? kNap : static_cast<std::uint32_t>(milliseconds);
}

std::uint64_t BlockReader::lostDatagrams() const { return placement_ ? placement_->engine().DatagramsLost() : 0; }

void BlockReader::FeedQueuedBuffers(std::optional<LastError>& receiveFailure) {
  for (;;) {
    std::uint32_t queued = 0;
    try {
      queued = streaming_.BuffersAcquired();
    } catch (const LastError& error) {
      if (!IsFailedReceive(error)) throw;
      // That datagram is lost; the ones after it are routed by the next call. Stopping here
      // keeps a socket whose every receive fails from holding the lock for good.
      receiveFailure = error;
      return;
    }
    if (queued == 0) return;
    for (; queued > 0; --queued) {
      std::unique_ptr<DataBuffer> buffer;
      try {
        buffer = streaming_.FetchNextBuffer();
      } catch (const InternalError&) {
        continue;  // a malformed datagram, discarded by the core: its samples become a gap
      }
      if (staleBuffers_ > 0) {
        --staleBuffers_;  // queued before the last start
        continue;
      }
      if (!placement_) placement_ = std::make_unique<Placement>(streaming_);
      placement_->Add(*buffer);
    }  // each buffer goes back to the network thread here
  }
}

Block BlockReader::Read(std::uint32_t rows, std::uint32_t milliseconds) {
  CriticalSection& lock = streaming_.device().lock();
  std::uint32_t columns;
  {
    CriticalSection::Guard guard(lock);
    columns = static_cast<std::uint32_t>(ColumnsOf(streaming_).streams.size());
  }
  if (std::uint64_t{rows} * columns > kMaxBlockSamples)
    throw MessageError("The block is too large: rows times channels must not exceed " +
                       std::to_string(kMaxBlockSamples));
  // A failed receive of one datagram only costs that datagram, filled like any loss; it is
  // reported only when the rows do not come (the socket may be failing for good).
  std::optional<LastError> receiveFailure;
  const std::uint32_t start = TickCount();
  bool timedOut = false;
  for (;;) {
    std::uint32_t expected;
    {
      // The rows are looked at and taken under one hold of the lock, so that a read on another
      // thread cannot take them in between.
      CriticalSection::Guard guard(lock);
      FeedQueuedBuffers(receiveFailure);
      const std::uint64_t ready = placement_ ? placement_->engine().RowsReady() : 0;
      if (ready >= rows || timedOut) return TakeBlock(rows, columns, receiveFailure);
      expected = Expected(rows);
    }
    std::uint32_t remaining = kInfinite;
    if (milliseconds != kInfinite) {
      const std::uint32_t elapsed = TickCount() - start;
      if (elapsed >= milliseconds) {
        timedOut = true;
        continue;
      }
      remaining = milliseconds - elapsed;
    }
    // While the rows still missing take a while to come, sleep for that long (at most kNap)
    // and take every buffer that arrived meanwhile in one go, rather than waking for each
    // datagram; a wait for the first buffer, or for the last few rows, wakes as data arrives.
    const std::uint32_t nap = std::min(expected, remaining);
    if (nap >= kShortestNap) {
      SleepMilliseconds(nap);
      continue;
    }
    try {
      streaming_.WaitForData(remaining);
    } catch (const LastError& error) {
      if (!IsFailedReceive(error)) throw;
      receiveFailure = error;
    }
  }
}

Block BlockReader::TakeBlock(std::uint32_t rows, std::uint32_t columns, const std::optional<LastError>& receiveFailure) {
  Block block;
  block.columns = columns;
  const std::uint64_t ready = placement_ ? std::min<std::uint64_t>(rows, placement_->engine().RowsReady()) : 0;
  if (ready < rows && receiveFailure) throw *receiveFailure;  // the rows read stay for the next call
  lastFilled_.clear();
  if (!placement_) return block;
  RecordingEngine& engine = placement_->engine();
  block.samples.resize(ready * engine.columns());
  const BlockInfo info = engine.Take(block.samples, ready);
  block.rows = static_cast<std::uint32_t>(info.rows);
  block.columns = static_cast<std::uint32_t>(engine.columns());  // channels may have been added meanwhile
  for (const FilledRange& range : info.filled) {
    block.filled.push_back({range.streamId, static_cast<std::uint32_t>(range.firstRow - info.firstRow),
                            static_cast<std::uint32_t>(range.rows)});
  }
  lastFilled_ = block.filled;
  return block;
}

}  // namespace tavro
