#pragma once
// BlockReader: reads a streaming process in blocks of rows x columns of 16-bit samples, for
// ITavroBlockReading. It drives the streaming core as a client does (waits for data, fetches
// every queued buffer) and feeds each buffer to the recording engine, which places it by its
// time stamp, fills lost data with zeros and lists what it filled; every buffer goes back to
// the network thread as soon as its samples are in the engine, so a block read holds no receive
// buffer once it returns.
//
// Rows count from the first buffer after the reader was (re)started, so consecutive reads
// continue each other. The placement of buffers, the filling of gaps and the loss figures are
// the SDK's RecordingEngine, made with the process's channels when the first buffer arrives.
//
// Thread safety: Read is called WITHOUT the session lock and takes it for each short step, like
// WaitForData; everything else REQUIRES the session lock. The reader's state is guarded by that
// lock, so reads from several threads each get whole consecutive blocks.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/exceptions.h"

namespace tavro {

class InputStreaming;

// Rows of one stream that the device did not deliver and that were filled with zeros, counted
// within the block they belong to.
struct BlockFilledRange {
  std::uint16_t streamId = 0;
  std::uint32_t firstRow = 0;
  std::uint32_t rows = 0;
};

struct Block {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::vector<std::int16_t> samples;  // row by row: samples[r * columns + c]
  std::vector<BlockFilledRange> filled;
};

class BlockReader {
 public:
  // The largest block, in samples (rows x columns): 256 MiB of samples.
  static constexpr std::uint64_t kMaxBlockSamples = std::uint64_t{1} << 27;

  // REQUIRES: the session lock. `streaming` outlives the reader. The first `staleBuffers`
  // buffers fetched (those queued before the last start) are dropped.
  BlockReader(InputStreaming& streaming, std::uint32_t staleBuffers);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next `rows` rows, waiting up to `milliseconds` (0xFFFFFFFF: no limit) for them; fewer
  // only when the time passed first. Raises MessageError for a block larger than
  // kMaxBlockSamples, and what the streaming core raises while waiting and fetching. A buffer
  // the core refuses (a malformed datagram) or a failed receive of one datagram is not an error
  // here: its samples are filled and listed like any lost data; a failed receive is raised only
  // when the block then falls short, and the rows read stay for the next call.
  // Called WITHOUT the session lock.
  Block Read(std::uint32_t rows, std::uint32_t milliseconds);

  // Starts the rows anew (the process is started again or its channels changed): what was read
  // but not yet returned is dropped, the counters restart, and the next `staleBuffers` buffers
  // fetched (those queued before the start) are dropped too.
  void Restart(std::uint32_t staleBuffers);

  // Device time stamp of row 0 of the first block; 0 before any buffer arrived.
  std::uint32_t firstTimestamp() const;
  // Datagrams lost in the rows returned so far (their samples were filled).
  std::uint64_t lostDatagrams() const;
  // What the last Read filled, rows counted within its block.
  const std::vector<BlockFilledRange>& lastFilled() const { return lastFilled_; }

 private:
  class Placement;  // the recording engine with this reader's stream layout

  // How long the rows still missing of a block of `rows` take to arrive at the sample rate, in
  // milliseconds, at most the longest nap; 0 before the first buffer. REQUIRES: the session lock.
  std::uint32_t Expected(std::uint32_t rows) const;

  // Takes up to `rows` ready rows into a block of `columns`; raises `receiveFailure` instead when
  // fewer are ready. REQUIRES: the session lock.
  Block TakeBlock(std::uint32_t rows, std::uint32_t columns, const std::optional<LastError>& receiveFailure);

  // REQUIRES: the session lock. Fetches every queued buffer and feeds it to the engine; a failed
  // receive of one datagram ends the round and is kept in `receiveFailure`.
  void FeedQueuedBuffers(std::optional<LastError>& receiveFailure);

  InputStreaming& streaming_;
  std::uint32_t staleBuffers_ = 0;
  std::unique_ptr<Placement> placement_;
  std::vector<BlockFilledRange> lastFilled_;
};

}  // namespace tavro
