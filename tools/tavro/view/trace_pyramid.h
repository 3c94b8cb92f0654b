#pragma once
// TracePyramid: the recent history of a set of channels as the minimum and maximum of each
// channel per bucket of rows, kept at several bucket sizes (2, 8, 32... rows), so that a view of
// any window, from a few rows to the whole depth, is drawn from a few buckets per pixel column
// rather than from the raw rows. Its memory is fixed by its shape (channels, depth, most columns)
// and taken once: for 640 channels, 10 s at 25 kHz and 2048 columns about 62 MB, a fifth of the
// raw rows.
//
// Columns. A view divides time into columns of `span` rows anchored at row 0: column c covers
// rows [floor(c * span), floor((c + 1) * span)). The pyramid answers from the coarsest bucket size
// b not larger than the span (the finest when the span is smaller), and a column shows the rows
// of the complete buckets that start in it, [b * floor(start / b), b * floor(end / b)), or the one
// bucket its start lies in when none starts in it. Its picture is thus off by less than a bucket,
// which is less than a column, and two columns never share a row unless the span is under b.
// A column none of whose buckets is complete and still held is empty: minimum above maximum.
//
// Unsigned samples (the digital ports) are kept in an order-preserving form and given back as
// they came, so their minimum and maximum are those of the unsigned values.
//
// Not thread-safe: one caller at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrotool {

// A channel's smallest and largest sample over some rows; the bits of uint16 samples for unsigned
// channels. An empty one has min > max (as its type reads them).
struct Extremes {
  std::int16_t min;
  std::int16_t max;
};

class TracePyramid {
 public:
  static constexpr unsigned kFinestBucket = 2;
  static constexpr unsigned kBucketFactor = 4;

  // Keeps at least `depthRows` rows of `channels` channels, for views of up to `maxColumns`.
  TracePyramid(std::size_t channels, std::uint64_t depthRows, std::size_t maxColumns, bool unsignedSamples);

  std::size_t channels() const { return channels_; }
  // Rows added so far: the number of the next row.
  std::uint64_t rows() const { return rows_; }
  std::size_t bytes() const;

  // `count` rows of channels() samples each, interleaved.
  void Add(const std::int16_t* samples, std::size_t count);

  // Columns [firstColumn, firstColumn + count) of `span` rows (span > 0) for channels
  // [firstChannel, firstChannel + lanes): out[lane * count + i] is column firstColumn + i of
  // channel firstChannel + lane. `out` holds lanes * count entries.
  void Reduce(double span, std::uint64_t firstColumn, std::size_t count, std::size_t firstChannel, std::size_t lanes,
              Extremes* out) const;

 private:
  struct Level {
    std::uint64_t bucketRows;
    std::uint64_t capacity;       // buckets held
    std::size_t channels;
    std::uint64_t complete = 0;   // buckets completed so far
    std::vector<Extremes> slots;  // capacity x channels, bucket j at j % capacity
    Extremes* slot(std::uint64_t bucket) { return slots.data() + (bucket % capacity) * channels; }
    const Extremes* slot(std::uint64_t bucket) const { return slots.data() + (bucket % capacity) * channels; }
  };

  void CompleteBucket(std::size_t level);
  const Level& LevelFor(double span) const;

  std::size_t channels_;
  bool unsigned_;
  std::uint64_t rows_ = 0;
  std::vector<Level> levels_;
  std::vector<Extremes> partial_;  // the finest bucket being filled
};

}  // namespace tavrotool
