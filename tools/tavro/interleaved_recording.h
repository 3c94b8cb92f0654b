#pragma once
// Puts the buffers of several streams into one file of interleaved 16-bit samples, placing every
// buffer by its time stamp so that a lost datagram never shifts later samples in time.
//
// Time: the device stamps each buffer with the index of its first sample, counted per stream in
// `ticksPerSample` units, as an unsigned 32-bit number that wraps. The recording's sample 0 is the
// first sample of the first buffer added; every later time stamp is read relative to the last one
// of its stream (or, for a stream's first buffer, to the last one of any stream), which carries
// it across the wrap as long as consecutive buffers are less than 2^31 ticks apart.
//
// A row of the file holds one sample of every column of every stream, in stream order. A row is
// written once every stream has reached it. A stream whose next buffer starts later than where
// its previous one ended has lost data: the missing samples are filled with zeros and the range is
// listed in filledRanges(). So that one silent stream cannot hold the others back without bound,
// a stream that lags more than `maxPendingSamples` behind the furthest is filled up to that
// distance. Data that overlaps what a stream already delivered, lies before sample 0, or jumps
// more than `maxJumpSamples` ahead is dropped and counted in samplesDropped(); data at or beyond
// the target, and what a stream delivered past the last row every stream reached when the
// recording ends, is simply not written.
//
// Not thread-safe: one thread feeds a recording.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrotool {

// Where the interleaved samples go.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void Write(const std::int16_t* samples, std::size_t count) = 0;
};

struct RecordedStream {
  std::uint16_t streamId = 0;
  unsigned columns = 1;  // samples per row: 1, or 32 for the front-panel analog input block
};

// `sampleCount` samples of one stream, from row `firstSample` on, that the device did not deliver.
struct FilledRange {
  std::uint16_t streamId = 0;
  std::uint64_t firstSample = 0;
  std::uint64_t sampleCount = 0;
  friend bool operator==(const FilledRange&, const FilledRange&) = default;
};

struct RecordingOptions {
  std::uint32_t ticksPerSample = 1;
  std::uint64_t maxPendingSamples = 50000;
  std::uint64_t maxJumpSamples = 1000000;
  std::optional<std::uint64_t> targetSamples;  // rows to write at most
};

class InterleavedRecording {
 public:
  InterleavedRecording(std::vector<RecordedStream> streams, RecordingOptions options, SampleSink& sink);
  InterleavedRecording(const InterleavedRecording&) = delete;
  InterleavedRecording& operator=(const InterleavedRecording&) = delete;

  // One buffer of stream `streamIndex` (its position in the constructor's list): `bytes` bytes of
  // little-endian 16-bit samples, rows of the stream's columns; a trailing partial row is dropped.
  void Add(std::size_t streamIndex, std::uint32_t timestamp, const std::uint8_t* payload, std::size_t bytes);

  // Ends the recording. With `fillToTarget` (and a target), every stream that has not reached the
  // target is filled up to it; otherwise only rows every stream has reached are written.
  void Finish(bool fillToTarget);

  std::uint64_t samplesWritten() const { return written_; }
  // True once every stream has delivered (or been filled) up to the target.
  bool TargetReached() const;
  const std::vector<FilledRange>& filledRanges() const { return filled_; }
  // Per-stream samples dropped as repeated, early or implausible, summed over the streams.
  std::uint64_t samplesDropped() const { return dropped_; }
  // The first buffer's time stamp (sample 0), once a buffer was added.
  std::optional<std::uint32_t> firstTimestamp() const;
  std::size_t columns() const { return totalColumns_; }

 private:
  struct StreamState {
    RecordedStream layout;
    std::vector<std::int16_t> pending;  // rows from row `head_` of this vector on...
    std::size_t head = 0;               // ...start at the recording's row written_
    std::uint64_t next = 0;             // the row after the last one delivered or filled
    std::optional<std::int64_t> lastTimestamp;  // extended (unwrapped) time stamp
    std::optional<std::size_t> lastFilled;      // index in filled_ of this stream's last range
  };

  std::int64_t Unwrap(const StreamState& stream, std::uint32_t timestamp) const;
  void Fill(StreamState& stream, std::uint64_t until);
  void Append(StreamState& stream, const std::int16_t* rows, std::uint64_t count);
  void WriteCompleteRows(std::uint64_t limit);
  std::uint64_t Limit() const;

  std::vector<StreamState> streams_;
  RecordingOptions options_;
  SampleSink& sink_;
  std::size_t totalColumns_ = 0;
  std::optional<std::int64_t> origin_;
  std::int64_t latestTimestamp_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;
  std::vector<FilledRange> filled_;
  std::vector<std::int16_t> rowBuffer_;
  bool finished_ = false;
};

}  // namespace tavrotool
