/*
 * Add folds rows into a partial bucket of two; each finished one enters the finest level's ring,
 * and every fourth bucket of a level is merged with the three before it into one of the next
 * level. Reduce picks a level for the span and merges the buckets of each column that are complete
 * and still held. Samples are kept as signed keys, so one comparison serves both sample types. The
 * constructor takes all storage, so adding rows allocates nothing.
 */
#include "view/trace_pyramid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrotool {
namespace {

// Neutral for Merge: the first real sample replaces both ends. Flipped back for unsigned channels
// it reads as minimum 65535 and maximum 0, so it still counts as empty.
constexpr Extremes kEmpty{std::numeric_limits<std::int16_t>::max(), std::numeric_limits<std::int16_t>::min()};
// Flipping the top bit maps uint16 onto int16 in order, and back.
constexpr std::int16_t kUnsignedFlip = std::numeric_limits<std::int16_t>::min();
// A few buckets beyond the least each level needs, for the column being filled.
constexpr std::uint64_t kSpareBuckets = 8;

void Merge(Extremes* into, const Extremes* from, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    into[k].min = std::min(into[k].min, from[k].min);
    into[k].max = std::max(into[k].max, from[k].max);
  }
}

}  // namespace

TracePyramid::TracePyramid(std::size_t channels, std::uint64_t depthRows, std::size_t maxColumns,
                           bool unsignedSamples)
    : channels_(channels), unsigned_(unsignedSamples), partial_(channels, kEmpty) {
  // A level is read only for spans under kBucketFactor of its buckets (a coarser level takes the
  // larger ones), so a window of maxColumns columns needs kBucketFactor * maxColumns of its
  // buckets; the coarsest level holds the whole depth.
  const std::uint64_t needed = kBucketFactor * std::max<std::size_t>(1, maxColumns) + kSpareBuckets;
  // With 2048 columns a level needs 8200 buckets. A depth of 255000 rows would take 127508 buckets
  // of 2 rows, 31883 of 8 or 7977 of 32, so the third level holds it all and is the last.
  for (std::uint64_t bucket = kFinestBucket;; bucket *= kBucketFactor) {
    const std::uint64_t whole = (depthRows + bucket - 1) / bucket + kSpareBuckets;
    Level level{bucket, std::min(needed, whole), channels};
    level.slots.assign(level.capacity * channels, kEmpty);
    levels_.push_back(std::move(level));
    if (whole <= needed) break;
  }
}

std::size_t TracePyramid::bytes() const {
  std::size_t total = partial_.size() * sizeof(Extremes);
  for (const Level& level : levels_) total += level.slots.size() * sizeof(Extremes);
  return total;
}

void TracePyramid::Add(const std::int16_t* samples, std::size_t count) {
  const std::int16_t flip = unsigned_ ? kUnsignedFlip : 0;
  for (std::size_t row = 0; row < count; ++row, samples += channels_) {
    // The test is on the running row number, so a bucket may begin in one call and end in the
    // next.
    if (rows_ % kFinestBucket == 0) {
      for (std::size_t k = 0; k < channels_; ++k) {
        const std::int16_t key = static_cast<std::int16_t>(samples[k] ^ flip);
        partial_[k] = {key, key};
      }
    } else {
      for (std::size_t k = 0; k < channels_; ++k) {
        const std::int16_t key = static_cast<std::int16_t>(samples[k] ^ flip);
        partial_[k].min = std::min(partial_[k].min, key);
        partial_[k].max = std::max(partial_[k].max, key);
      }
    }
    if (++rows_ % kFinestBucket == 0) {
      Level& finest = levels_[0];
      // The slot is written before the count rises; once the ring is full this replaces the oldest
      // bucket.
      std::copy(partial_.begin(), partial_.end(), finest.slot(finest.complete));
      CompleteBucket(0);
    }
  }
}

void TracePyramid::CompleteBucket(std::size_t level) {
  const std::uint64_t done = ++levels_[level].complete;
  if (level + 1 == levels_.size() || done % kBucketFactor != 0) return;
  Level& child = levels_[level];
  Level& parent = levels_[level + 1];
  Extremes* into = parent.slot(parent.complete);
  // When the eighth bucket completes, buckets 4 to 7 become bucket 1 of the parent. They are all
  // still held, since a ring has at least kSpareBuckets slots.
  const std::uint64_t first = done - kBucketFactor;
  std::copy_n(child.slot(first), channels_, into);
  for (std::uint64_t j = first + 1; j < done; ++j) Merge(into, child.slot(j), channels_);
  CompleteBucket(level + 1);
}

const TracePyramid::Level& TracePyramid::LevelFor(double span) const {
  const Level* chosen = &levels_[0];
  // Levels run from fine to coarse, so the last match is the coarsest that fits: a span of 10
  // takes buckets of 8 rows.
  for (const Level& level : levels_) {
    if (static_cast<double>(level.bucketRows) <= span) chosen = &level;
  }
  return *chosen;
}

void TracePyramid::Reduce(double span, std::uint64_t firstColumn, std::size_t count, std::size_t firstChannel,
                          std::size_t lanes, Extremes* out) const {
  const Level& level = LevelFor(span);
  const std::uint64_t b = level.bucketRows;
  const std::uint64_t oldest = level.complete > level.capacity ? level.complete - level.capacity : 0;
  std::vector<Extremes> column(lanes);
  const std::int16_t flip = unsigned_ ? kUnsignedFlip : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double c = static_cast<double>(firstColumn + i);
    const std::uint64_t start = static_cast<std::uint64_t>(std::floor(c * span));
    const std::uint64_t end = static_cast<std::uint64_t>(std::floor((c + 1) * span));
    // With span 10 and b 8, column 1 covers rows 10 to 19 and takes bucket 1, while column 3
    // covers rows 30 to 39 and takes buckets 3 and 4.
    std::uint64_t from = start / b, to = std::max(end / b, from + 1);
    // If clipping leaves from at or beyond to, the merge loop does not run and the column stays
    // empty.
    from = std::max(from, oldest);
    to = std::min(to, level.complete);
    std::fill(column.begin(), column.end(), kEmpty);
    for (std::uint64_t j = from; j < to; ++j) Merge(column.data(), level.slot(j) + firstChannel, lanes);
    // A column without buckets stays empty: kEmpty.
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      out[lane * count + i] = {static_cast<std::int16_t>(column[lane].min ^ flip),
                               static_cast<std::int16_t>(column[lane].max ^ flip)};
    }
  }
}

}  // namespace tavrotool
