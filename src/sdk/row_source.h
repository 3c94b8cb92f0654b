#pragma once
// RowSource: what feeds a running acquisition's rows into its recording engine, behind the one
// reading loop (sdk/live_reader.h): the streaming process of a device session
// (sdk/device_row_source.h), or a hub subscription. The loop's thread calls Collect, then Place,
// then Release, over and over while the acquisition runs; nothing else calls them.
//
// Thread safety: Collect and Release are called with no lock of the reader held (a source may
// take its session's data path lock inside them and may block in Collect); Place is called with
// the reader's lock held and must take no lock of the session (the order is session lock, then
// the reader's; the reader's and a data path lock are never held together).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavro/recording_engine.h"

namespace tavro {

// What one Collect gathered.
struct Collected {
  std::size_t items = 0;            // datagrams (or messages) gathered, to be placed
  std::uint64_t failedReceives = 0;  // datagrams lost on the way in (a receive that failed)
  std::string lastFailure;           // the text of the last of them
};

class RowSource {
 public:
  virtual ~RowSource() = default;

  // The streams in column order, and how the engine places them (ticks per row, lag and jump
  // limits for the rate). Fixed for the life of the source.
  virtual std::vector<StreamLayout> Layout() const = 0;
  virtual RecordingEngineOptions EngineOptions() const = 0;
  // Rows per second, for the buffer's size in seconds.
  virtual double RowsPerSecond() const = 0;

  // Waits up to `wait` for data and gathers what has arrived. Raises tavro::DeviceLost when the
  // source knows its data are gone for good (the connection broke); any other exception ends the
  // reading with that failure.
  virtual Collected Collect(std::chrono::milliseconds wait) = 0;
  // Places what the last Collect gathered.
  virtual void Place(RecordingEngine& engine, std::int64_t arrival) = 0;
  // Lets go of what was placed (receive buffers go back to the session).
  virtual void Release() = 0;
  // Forgets what was gathered before a new run begins (data queued before its start).
  virtual void Restart() = 0;
  // The datagrams the device lost of the stream at `stream`, where the source knows them better
  // than the engine's count of the rows it filled (a hub passes the device's own counts on);
  // none otherwise. Called with the reader's lock held, as Place is.
  virtual std::optional<std::uint64_t> DatagramsLost(std::size_t /*stream*/) const { return std::nullopt; }
};

}  // namespace tavro
