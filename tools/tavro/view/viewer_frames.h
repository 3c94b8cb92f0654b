#pragma once
// ViewerFrames: the frames of one viewer. A frame holds, for each acquisition with lanes on the
// viewer's page, the columns that changed since the previous frame: the column being filled then
// and every one after it, up to the one being filled now (after new settings: the whole window).
// Columns are anchored at row 0 (tavro view's TracePyramid), so a column once complete never
// changes, and the page keeps each lane's columns in a ring.
//
// Frames wait in a bounded queue for the connection to take them. When it is full the oldest
// waiting frame is dropped and counted, and the next frame covers its columns as well: a slow
// viewer sees fewer, larger frames and a whole picture, and never holds up the reader.
//
// The frame (binary WebSocket message; little-endian, as both supported targets are):
//   u32 magic "TVF1" | u32 settings generation | u32 frame number | u16 sections | u16 0
//   per section:
//     u16 source | u16 lanes | u16 first lane on the page | u16 columns (n)
//     f64 first column | f64 rows of the source so far | f64 rows per column (span)
//     lanes x n x (i16 minimum, i16 maximum): lane by lane, oldest column first; uint16 bits for
//     unsigned sources; minimum above maximum for a column without data
//
// Not thread-safe: one caller (the viewer's connection) at a time. Raises nothing but
// std::bad_alloc.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "view/live_traces.h"
#include "view/view_settings.h"

namespace tavrotool {

constexpr std::uint32_t kFrameMagic = 0x31465654;  // "TVF1" in the byte order of the wire
constexpr std::size_t kFrameHeaderBytes = 16;
constexpr std::size_t kSectionHeaderBytes = 32;

class ViewerFrames {
 public:
  static constexpr std::size_t kQueueFrames = 4;

  explicit ViewerFrames(const LiveTraces& traces, std::size_t queueFrames = kQueueFrames);

  const ViewSettings& settings() const { return settings_; }
  std::uint32_t generation() const { return generation_; }
  // New settings: a new generation, whose first frame holds the whole window; the frames still
  // waiting were made for the old settings and go.
  void Apply(const ViewSettings& settings);

  // Makes and queues the next frame; nothing while paused.
  void MakeFrame();
  // The oldest waiting frame, taken off the queue.
  std::optional<std::string> TakeFrame();

  std::uint64_t framesMade() const { return made_; }
  std::uint64_t framesDropped() const { return dropped_; }
  std::size_t framesWaiting() const { return queue_.size(); }
  // The lanes of the viewer's page: [first, first + count).
  std::size_t firstLane() const { return settings_.page * kLanesPerPage; }
  std::size_t laneCount() const;

 private:
  struct Queued {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::uint64_t>> firstColumns;  // source, its first column
  };

  const LiveTraces& traces_;
  std::size_t capacity_;
  ViewSettings settings_;
  std::uint32_t generation_ = 0;
  std::uint64_t made_ = 0;
  std::uint64_t dropped_ = 0;
  // Per source: the column being filled when the last frame was made, and the first column of a
  // dropped frame that the next must cover again.
  std::vector<std::optional<std::uint64_t>> next_;
  std::vector<std::optional<std::uint64_t>> resendFrom_;
  std::deque<Queued> queue_;
  std::vector<Extremes> scratch_;
};

}  // namespace tavrotool
