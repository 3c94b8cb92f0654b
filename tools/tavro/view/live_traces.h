#pragma once
// LiveTraces: the channels a live view shows, read from a device or a hub (tavro::Device opens
// either) on a thread of its own into one TracePyramid per acquisition, with the figures that
// `tavro monitor` shows per channel (RMS, minimum, maximum, state) over the last half second.
//
// Lanes: every channel of every acquisition in the acquisitions' order, numbered from 0; an
// acquisition's channels are the consecutive lanes from its firstLane on. Each acquisition keeps
// its own rows at its own rate (the front-panel analog input may run at another).
//
// Thread safety: construction, Start, Stop and destruction from one thread; the rest from any
// thread at once, under one lock that the reader holds only to add a block and a viewer only to
// reduce its columns. The reader never waits for a viewer. A failure of the reading (the device or
// hub is gone) ends it; failure() then says why.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavro/acquisition.h"
#include "tavro/device.h"

#include "channel_monitor.h"
#include "view/trace_pyramid.h"

namespace tavrotool {

struct TraceSource {
  tavro::AcquisitionKind kind = tavro::AcquisitionKind::Headstage;
  tavro::Rate rate;
  bool unsignedSamples = false;
  std::vector<std::string> channels;
  std::vector<tavro::StreamLayout> streams;  // in row order: the device's streams and their columns
  std::size_t firstLane = 0;
};

// What the reading has come to, for the page's figures.
struct TracesStatus {
  std::uint64_t datagramsLost = 0;  // by the device or on the way, as the acquisitions count them
  std::uint64_t rowsOverrun = 0;    // given up because the reader fell behind
  std::vector<std::uint64_t> rows;  // per source, read so far
  // Per source: the device time stamp of its row 0, once a row has come.
  std::vector<std::optional<std::uint32_t>> rowZeroTimestamp;
  std::vector<ChannelFigures> lanes;  // of the last whole period; empty before the first
  std::string failure;                // why the reading ended, if it has
};

class LiveTraces {
 public:
  static constexpr double kDepthSeconds = 10.0;  // the longest window a view shows
  static constexpr std::size_t kMaxColumns = 2048;
  static constexpr std::chrono::milliseconds kFiguresPeriod{500};

  // Takes the acquisitions (idle, of one device or hub) that the view shows.
  LiveTraces(tavro::Device device, std::vector<tavro::Acquisition> acquisitions);
  ~LiveTraces();
  LiveTraces(const LiveTraces&) = delete;
  LiveTraces& operator=(const LiveTraces&) = delete;

  // Starts the acquisitions, then the reader. Raises tavro::Error when one cannot start.
  void Start();
  // Ends the reader and stops the acquisitions (ignoring a failure to stop). Idempotent.
  void Stop();

  // The device's own host, and the hub it is read through (empty when read from the device).
  const std::string& host() const { return host_; }
  const std::string& hub() const { return hub_; }
  const std::string& serial() const { return serial_; }
  const std::vector<TraceSource>& sources() const { return sources_; }
  std::size_t lanes() const { return lanes_; }

  // Calls use(pyramid) for source `source` under the lock: keep it short.
  template <typename Use>
  void WithPyramid(std::size_t source, Use&& use) const {
    std::lock_guard<std::mutex> hold(mutex_);
    use(static_cast<const TracePyramid&>(*pyramids_[source]));
  }

  TracesStatus Status() const;

 private:
  struct Reader;
  void Read();

  tavro::Device device_;
  std::string host_;
  std::string hub_;
  std::string serial_;
  std::vector<TraceSource> sources_;
  std::size_t lanes_ = 0;
  std::vector<std::unique_ptr<Reader>> readers_;

  mutable std::mutex mutex_;
  // Guarded by mutex_: the pyramids' contents and status_.
  std::vector<std::unique_ptr<TracePyramid>> pyramids_;
  TracesStatus status_;

  std::atomic<bool> stopping_{false};
  std::thread thread_;
  bool started_ = false;
};

}  // namespace tavrotool
