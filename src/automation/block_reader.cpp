#include "automation/block_reader.h"

#include <cstring>
#include <string>

#include "automation/block_columns.h"
#include "foundation/critical_section.h"
#include "foundation/exceptions.h"
#include "foundation/kernel_event.h"
#include "foundation/tick_count.h"
#include "streaming/data_buffer.h"
#include "streaming/input_streaming.h"
#include "device/tavro_device.h"

namespace tavro {

// The recording engine with this reader's layout, made when the first buffer arrives.
class BlockReader::Placement {
 public:
  explicit Placement(const InputStreaming& streaming) : columns_(ColumnsOf(streaming)) {}

  void Add(const DataBuffer&) {}
  std::uint64_t ReadyRows() const { return 0; }
  void Take(std::uint32_t rows, Block& block) {
    block.rows = rows;
    block.columns = static_cast<std::uint32_t>(columns_.streams.size());
  }
  std::uint32_t firstTimestamp() const { return 0; }
  std::uint64_t lostDatagrams() const { return 0; }
  std::uint32_t columns() const { return static_cast<std::uint32_t>(columns_.streams.size()); }

 private:
  BlockColumns columns_;
};

BlockReader::BlockReader(InputStreaming& streaming) : streaming_(streaming) {}

BlockReader::~BlockReader() = default;

void BlockReader::Restart() {
  placement_.reset();
  lastFilled_.clear();
}

std::uint32_t BlockReader::firstTimestamp() const { return placement_ ? placement_->firstTimestamp() : 0; }

std::uint64_t BlockReader::lostDatagrams() const { return placement_ ? placement_->lostDatagrams() : 0; }

void BlockReader::FeedQueuedBuffers() {
  for (std::uint32_t queued = streaming_.BuffersAcquired(); queued > 0; queued = streaming_.BuffersAcquired()) {
    while (queued-- > 0) {
      std::unique_ptr<DataBuffer> buffer;
      try {
        buffer = streaming_.FetchNextBuffer();
      } catch (const InternalError&) {
        continue;  // a malformed datagram, discarded by the core: its samples become a gap
      }
      if (!placement_) placement_ = std::make_unique<Placement>(streaming_);
      placement_->Add(*buffer);
    }  // each buffer goes back to the network thread here
  }
}

Block BlockReader::Read(std::uint32_t rows, std::uint32_t milliseconds) {
  CriticalSection& lock = streaming_.device().lock();
  {
    CriticalSection::Guard guard(lock);
    const std::uint64_t columns = ColumnsOf(streaming_).streams.size();
    if (std::uint64_t{rows} * columns > kMaxBlockSamples)
      throw MessageError("The block is too large: rows times channels must not exceed " +
                         std::to_string(kMaxBlockSamples));
  }
  const std::uint32_t start = TickCount();
  for (;;) {
    {
      CriticalSection::Guard guard(lock);
      FeedQueuedBuffers();
      if (placement_ && placement_->ReadyRows() >= rows) break;
    }
    std::uint32_t remaining = kInfinite;
    if (milliseconds != kInfinite) {
      const std::uint32_t elapsed = TickCount() - start;
      if (elapsed >= milliseconds) break;
      remaining = milliseconds - elapsed;
    }
    streaming_.WaitForData(remaining);
  }
  CriticalSection::Guard guard(lock);
  Block block;
  if (placement_) {
    placement_->Take(static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, placement_->ReadyRows())), block);
  } else {
    block.columns = static_cast<std::uint32_t>(ColumnsOf(streaming_).streams.size());
  }
  lastFilled_ = block.filled;
  return block;
}

}  // namespace tavro
