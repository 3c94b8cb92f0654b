/*
 * Turns the growing traces into binary frames for one viewer. MakeFrame works out per source which
 * columns the page still lacks, has the pyramid reduce them into scratch_ and appends them to the
 * frame; TakeFrame hands frames out, oldest first. next_ and resendFrom_ carry over what the
 * following frame has to cover.
 */
#include "view/viewer_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrotool {
namespace {

template <typename Value>
void Put(std::string& out, Value value) {
  char bytes[sizeof(Value)];
  std::memcpy(bytes, &value, sizeof(Value));
  out.append(bytes, sizeof(Value));
}

}  // namespace

// The capacity is at least 1: with 0, MakeFrame would take an empty queue for a full one and read
// its front.
ViewerFrames::ViewerFrames(const LiveTraces& traces, std::size_t queueFrames)
    : traces_(traces),
      capacity_(std::max<std::size_t>(1, queueFrames)),
      next_(traces.sources().size()),
      resendFrom_(traces.sources().size()) {}

std::size_t ViewerFrames::laneCount() const {
  const std::size_t first = firstLane();
  return first >= traces_.lanes() ? 0 : std::min(kLanesPerPage, traces_.lanes() - first);
}

// Columns are numbered in spans, and the span changes with window and columns, so the old numbers
// are cleared. Frames removed here do not count as dropped.
void ViewerFrames::Apply(const ViewSettings& settings) {
  settings_ = settings;
  ++generation_;
  std::fill(next_.begin(), next_.end(), std::nullopt);
  std::fill(resendFrom_.begin(), resendFrom_.end(), std::nullopt);
  queue_.clear();
}

void ViewerFrames::MakeFrame() {
  if (settings_.paused) return;
  // If the dropped frame began at column 100 and next_ is 112, the new frame begins at 100.
  if (queue_.size() == capacity_) {
    // This frame covers what the dropped one held.
    for (const auto& [source, column] : queue_.front().firstColumns)
      resendFrom_[source] = std::min(resendFrom_[source].value_or(column), column);
    queue_.pop_front();
    ++dropped_;
  }
  const std::size_t pageFirst = firstLane(), pageEnd = pageFirst + laneCount();
  Queued frame;
  std::string& out = frame.bytes;
  Put<std::uint32_t>(out, kFrameMagic);
  Put<std::uint32_t>(out, generation_);
  Put<std::uint32_t>(out, static_cast<std::uint32_t>(made_));
  Put<std::uint16_t>(out, 0);  // sections, set below
  Put<std::uint16_t>(out, 0);
  std::uint16_t sections = 0;
  const std::vector<TraceSource>& sources = traces_.sources();
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const TraceSource& source = sources[s];
    const std::size_t first = std::max(pageFirst, source.firstLane);
    const std::size_t end = std::min(pageEnd, source.firstLane + source.channels.size());
    if (first >= end) continue;
    const std::size_t lanes = end - first;
    // Rows per column, which need not be whole. One second at 20000 Hz in 1000 columns gives 20;
    // after 30010 rows head is column 1500, half full, and oldest is 501, so at most 1000 columns
    // go out.
    const double span = settings_.window * source.rate.hertz() / settings_.columns;
    std::uint64_t from = 0, head = 0, rows = 0;
    traces_.WithPyramid(s, [&](const TracePyramid& pyramid) {
      rows = pyramid.rows();
      head = static_cast<std::uint64_t>(std::floor(static_cast<double>(rows) / span));
      const std::uint64_t oldest = head + 1 > settings_.columns ? head + 1 - settings_.columns : 0;
      // Column next_ was still filling when it was last sent, so it goes again. The next step
      // leaves out columns that have since left the window.
      from = std::min(next_[s].value_or(oldest), resendFrom_[s].value_or(head));
      from = std::max(from, oldest);
      scratch_.resize(lanes * (head - from + 1));
      pyramid.Reduce(span, from, head - from + 1, first - source.firstLane, lanes, scratch_.data());
    });
    next_[s] = head;
    resendFrom_[s].reset();
    frame.firstColumns.emplace_back(s, from);
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(s));
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(lanes));
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(first - pageFirst));
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(head - from + 1));
    Put<double>(out, static_cast<double>(from));
    Put<double>(out, static_cast<double>(rows));
    Put<double>(out, span);
    out.append(reinterpret_cast<const char*>(scratch_.data()), scratch_.size() * sizeof(Extremes));
    ++sections;
  }
  // Byte 12 comes after three u32 fields. The count is known only now, as sources without lanes on
  // the page are skipped.
  std::memcpy(out.data() + 12, &sections, sizeof sections);
  ++made_;
  queue_.push_back(std::move(frame));
}

std::optional<std::string> ViewerFrames::TakeFrame() {
  if (queue_.empty()) return std::nullopt;
  std::string bytes = std::move(queue_.front().bytes);
  queue_.pop_front();
  return bytes;
}

}  // namespace tavrotool
