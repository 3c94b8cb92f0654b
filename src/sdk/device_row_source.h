#pragma once
// DeviceRowSource: the rows of a device session's streaming process, for the one reading loop.
// It drives the streaming core as a client does (waits for data without a lock, then fetches a
// batch of queued buffers under the data path's lock, never the session lock), and places each buffer in the recording engine by
// its stream and time stamp; the receive buffers go back to the network thread as soon as their
// samples are in the engine. Used by tavro::Acquisition and by the COM server's block reading.
//
// Thread safety: as RowSource; DrainQueued and SkipStale REQUIRE the session lock, and the
// process must not be destroyed while the reading loop runs.
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/row_source.h"

namespace tavro {

class DataBuffer;
class InputStreaming;

// The streams of the process's channels in the order added (the front-panel analog input's one
// stream has 32 columns), and the engine's options for them at the process's rate.
std::vector<StreamLayout> StreamLayoutOf(const InputStreaming& process);
RecordingEngineOptions EngineOptionsOf(const InputStreaming& process);

class DeviceRowSource final : public RowSource {
 public:
  // REQUIRES: the session lock (the process's channels are read).
  explicit DeviceRowSource(InputStreaming& process);
  ~DeviceRowSource() override;

  std::vector<StreamLayout> Layout() const override { return layout_; }
  RecordingEngineOptions EngineOptions() const override { return options_; }
  double RowsPerSecond() const override { return rowsPerSecond_; }
  Collected Collect(std::chrono::milliseconds wait) override;
  void Place(RecordingEngine& engine, std::int64_t arrival) override;
  void Release() override;
  void Restart() override;

  // Hands every buffer queued now back to the network thread: what an earlier run left. Counts
  // nothing. REQUIRES: the session lock.
  static void DrainQueued(InputStreaming& process);
  // Reads the process's rate again after it changed. REQUIRES: the session lock, no run.
  void Refresh();
  // The next `buffers` buffers fetched were queued before the run began: they are dropped.
  void SkipStale(std::uint32_t buffers) { stale_ = buffers; }

 private:
  InputStreaming& process_;
  std::vector<StreamLayout> layout_;
  RecordingEngineOptions options_;
  double rowsPerSecond_ = 0;
  std::vector<std::int32_t> streamOfId_;  // stream identifier -> position in the layout, or -1
  std::vector<std::unique_ptr<DataBuffer>> batch_;
  std::uint32_t stale_ = 0;
};

}  // namespace tavro
