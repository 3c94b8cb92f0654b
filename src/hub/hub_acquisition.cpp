/*
 * Lines up the rows that a hub sends separately for each channel group and hands them to a
 * RecordingEngine as one run. HubAcquisition checks a selection against the hub's description and
 * works out where each stream lies; Start then gives a new subscription to HubRowSource. From
 * there Collect receives, OnRows queues by group, and Place moves on as far as every group has
 * reached. The queues and row counters have no lock: Stop only raises the atomic stopped_, which
 * the next Collect acts on.
 */
#include "hub/hub_acquisition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "tavro/error.h"

namespace tavro::hub {
namespace {

// A stream that lags this far behind the others is filled; a buffer this far ahead is not
// trusted (as for a device's acquisition).
constexpr double kLagSeconds = 2;
constexpr double kJumpSeconds = 60;
constexpr std::size_t kNoSlot = ~std::size_t{0};

// "(it serves Headstage1/ai1 to Headstage1/ai64)".
std::string Served(const KindDescription& k) {
  if (k.channels.size() == 1) return "(it serves " + k.channels.front() + ")";
  return "(it serves " + k.channels.front() + " to " + k.channels.back() + ")";
}

}  // namespace

// Numbers the wanted groups densely, so that each has a queue: places in groups 2, 0 and 2 give
// groups_ {0, 2} and slotOfGroup_ {0, kNoSlot, 1}. There must be at least one place, as the
// highest group sizes the table.
HubRowSource::HubRowSource(std::vector<StreamLayout> streams, std::vector<StreamPlace> places,
                           RecordingEngineOptions options, double rowsPerSecond)
    : streams_(std::move(streams)),
      places_(std::move(places)),
      options_(options),
      rowsPerSecond_(rowsPerSecond),
      deviceLoss_(streams_.size(), 0) {
  for (const StreamPlace& p : places_) {
    if (std::find(groups_.begin(), groups_.end(), p.group) == groups_.end()) groups_.push_back(p.group);
  }
  std::sort(groups_.begin(), groups_.end());
  slotOfGroup_.assign(groups_.back() + 1, kNoSlot);
  for (std::size_t i = 0; i < groups_.size(); ++i) slotOfGroup_[groups_[i]] = i;
  pending_.resize(groups_.size());
}

// stopped_ is cleared last, once the groups are subscribed and the former run's rows are gone,
// because Collect gathers nothing while it is set.
void HubRowSource::Attach(std::shared_ptr<HubSubscription> subscription, Kind kind) {
  subscription_ = std::move(subscription);
  kind_ = kind;
  for (unsigned group : groups_) subscription_->Subscribe(kind, group);
  Restart();
  stopped_.store(false);
}

void HubRowSource::Restart() {
  for (auto& queue : pending_) queue.clear();
  start_.reset();
  next_ = 0;
  std::fill(deviceLoss_.begin(), deviceLoss_.end(), 0);
}

Collected HubRowSource::Collect(std::chrono::milliseconds wait) {
  if (stopped_.load() || !subscription_) {
    subscription_.reset();  // a stopped run's messages are not wanted: they stop coming
    std::this_thread::sleep_for(wait);
    return {};
  }
  gathered_ = 0;
  subscription_->Receive(wait, *this);
  return {gathered_, 0, {}};
}

void HubRowSource::OnRows(const RowsMessage& m, unsigned group, std::int64_t) {
  if (group >= slotOfGroup_.size() || slotOfGroup_[group] == kNoSlot) return;
  Pending p;
  p.firstRow = m.header.firstRow;
  p.rows = m.header.rows;
  p.columns = m.header.columns;
  p.timestamp = m.header.timestamp;
  p.rowTime = m.header.rowTime;
  p.samples.resize(m.samples.size() / 2);
  std::memcpy(p.samples.data(), m.samples.data(), m.samples.size());  // little-endian, as the hosts
  p.streams = m.streams;
  p.filled = m.filled;
  pending_[slotOfGroup_[group]].push_back(std::move(p));
  ++gathered_;
}

void HubRowSource::Place(RecordingEngine& engine, std::int64_t arrival) {
  if (!start_) {
    // Row 0 is the furthest first row among the groups' first messages.
    std::uint64_t furthest = 0;
    // Until every group has a message queued there is no common first row, and the run does not
    // begin.
    for (const auto& queue : pending_) {
      if (queue.empty()) return;
      furthest = std::max(furthest, queue.front().firstRow);
    }
    // The run's first timestamp comes from a message that contains row furthest. Heads [100, 150)
    // and [140, 190) give furthest 140, and the first head serves: its timestamp plus 40 rows of
    // ticks, wrapping at 32 bits.
    for (const auto& queue : pending_) {
      const Pending& head = queue.front();
      if (head.firstRow <= furthest && furthest < head.end()) {
        engine.Begin(head.timestamp + static_cast<std::uint32_t>((furthest - head.firstRow) * options_.ticksPerRow),
                     head.rowTime);
        break;
      }
    }
    start_ = next_ = furthest;
  }
  // With next_ at 140 and heads [100, 150) and [140, 190), one round places 140 to 149; the next
  // drops the first head and stops there unless that group's next message is queued. A head left
  // after the drop ends past next_, so each round moves on.
  for (;;) {
    std::uint64_t furthestStart = 0, nearestEnd = ~std::uint64_t{0};
    for (auto& queue : pending_) {
      while (!queue.empty() && queue.front().end() <= next_) queue.pop_front();
      if (queue.empty()) return;  // a group that has not reached next_ yet
      furthestStart = std::max(furthestStart, queue.front().firstRow);
      nearestEnd = std::min(nearestEnd, queue.front().end());
    }
    if (furthestStart > next_) {
      // A group's rows before furthestStart never came: those rows are given up in every column.
      engine.SkipTo(furthestStart - *start_, arrival);
      next_ = furthestStart;
      // Other heads may end before the new next_, so they have to be dropped before anything is
      // placed.
      continue;
    }
    PlaceSpan(engine, nearestEnd);
    next_ = nearestEnd;
  }
}

// Place has made sure that each group's head covers the whole of [next_, end), so offsets from
// p.firstRow stay within its samples.
void HubRowSource::PlaceSpan(RecordingEngine& engine, std::uint64_t end) {
  for (std::size_t s = 0; s < places_.size(); ++s) {
    const StreamPlace& place = places_[s];
    const Pending& p = pending_[slotOfGroup_[place.group]].front();
    // The stream's rows from next_ to end, less the ones the device lost (left for the engine
    // to fill as lost data).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lost;
    for (const FilledEntry& f : p.filled) {
      if (f.stream == place.entry) lost.emplace_back(f.firstRow, f.firstRow + f.rows);
    }
    // In row order one pass is enough: for the span [140, 150) with [143, 146) lost, rows 140 to
    // 142 are placed, from moves to 146, and the last call places 146 to 149.
    std::sort(lost.begin(), lost.end());
    std::uint64_t from = next_;
    auto placeUpTo = [&](std::uint64_t to) {
      if (to <= from) return;
      // Rows lie one after another, p.columns samples each: row 140 of a message from row 100,
      // with 32 columns and the stream at column 5, starts at 40 * 32 + 5 = 1285.
      const std::uint16_t* samples = p.samples.data() + (from - p.firstRow) * p.columns + place.column;
      engine.PlaceRows(s, from - *start_, samples, p.columns, to - from, p.rowTime);
    };
    for (const auto& [first, last] : lost) {
      placeUpTo(std::min(first, end));
      from = std::max(from, std::min(last, end));
    }
    placeUpTo(end);
    if (place.entry < p.streams.size()) deviceLoss_[s] = p.streams[place.entry].datagramsLost;
  }
}

std::optional<std::uint64_t> HubRowSource::DatagramsLost(std::size_t stream) const {
  if (stream >= deviceLoss_.size()) return std::nullopt;
  return deviceLoss_[stream];
}

HubAcquisition::HubAcquisition(std::shared_ptr<HubSession> hub, const ChannelSelection& selection)
    : hub_(std::move(hub)), kind_(selection.kind) {
  const HubDescription& d = hub_->description();
  const Kind kind = static_cast<Kind>(kind_);
  described_ = d.Find(kind);
  if (described_ == nullptr) {
    std::string served;
    for (const KindDescription& k : d.kinds) served += (served.empty() ? "" : "; ") + Served(k).substr(4, Served(k).size() - 5);
    throw InvalidArgument("the hub at " + hub_->host() + " serves no " + KindName(kind) + " channels (it serves " + served + ")");
  }
  if (kind_ == AcquisitionKind::PanelAnalogInput) {
    // The 32 inputs travel as one stream, taken whole.
    streams_ = described_->streams;
    names_ = described_->channels;
    places_.push_back({0, 0, 0});
  } else {
    for (const ModuleChannels& m : selection.modules) {
      std::vector<std::string> wanted = m.channels;
      if (wanted.empty()) {
        auto module = std::find_if(d.modules.begin(), d.modules.end(), [&](const ModuleInfo& i) { return i.name == m.module; });
        if (module == d.modules.end() || !module->openable)
          throw InvalidArgument(m.module + ": the device the hub at " + hub_->host() + " serves has no such module open " +
                                Served(*described_));
        wanted = module->channels;
      }
      for (const std::string& channel : wanted) {
        const std::string name = QualifiedChannelName(m.module, channel);
        auto found = std::find(described_->channels.begin(), described_->channels.end(), name);
        if (found == described_->channels.end())
          throw InvalidArgument(name + ": the hub at " + hub_->host() + " does not serve it " + Served(*described_));
        // The position in the kind's channel list is the column across all groups: were
        // kGroupColumns 32, column 37 would be group 1, column 5. Entry and column are the same
        // number because each stream here is one column wide.
        const auto column = static_cast<unsigned>(found - described_->channels.begin());
        streams_.push_back(described_->streams[column]);
        names_.push_back(name);
        places_.push_back({column / kGroupColumns, column % kGroupColumns, column % kGroupColumns});
      }
    }
  }
  const double hertz = rate().hertz();
  RecordingEngineOptions options;
  options.ticksPerRow = described_->ticksPerRow;
  options.maxLagRows = static_cast<std::uint64_t>(std::ceil(hertz * kLagSeconds));
  options.maxJumpRows = static_cast<std::uint64_t>(std::ceil(hertz * kJumpSeconds));
  rows_ = std::make_unique<HubRowSource>(streams_, places_, options, hertz);
}

void HubAcquisition::SetRate(double hertz) {
  const double served = rate().hertz();
  // The served rate is a fraction turned into a double, so a relative tolerance stands in for
  // equality: 0.00002 Hz at 20000 Hz.
  if (std::abs(hertz - served) <= 1e-9 * served) return;
  throw InvalidArgument("the hub at " + hub_->host() + " serves " + KindName(static_cast<Kind>(kind_)) + " channels at " +
                        std::to_string(served) + " Hz: a consumer of a hub cannot change the device's rate");
}

void HubAcquisition::Start() {
  auto subscription = std::make_shared<HubSubscription>(hub_->host(), hub_->keys());
  // streams_ and places_ come from the description read at opening, and a restarted hub may lay
  // out its groups otherwise. Checking before Attach leaves the row source untouched on failure.
  if (subscription->description().session != hub_->description().session)
    throw DeviceLost("the hub at " + hub_->host() + " was started again since it was opened: open it anew");
  rows_->Attach(std::move(subscription), static_cast<Kind>(kind_));
}

NextBufferResult HubAcquisition::NextBuffer(std::chrono::milliseconds) {
  throw Error("an acquisition on the hub at " + hub_->host() + " is read by blocks (Read), not buffer by buffer");
}

}  // namespace tavro::hub
