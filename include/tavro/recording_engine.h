#pragma once
// RecordingEngine: turns the buffers of several streams into blocks of rows x channels, placing
// every buffer by its device time stamp, so that a lost datagram never shifts later samples in
// time. It is fed buffer by buffer (which stream, time stamp, little-endian 16-bit payload) and
// read block by block; it needs no device, so anything that receives the streams' buffers can
// use it.
//
// Rows. Row 0 holds the first sample of the first buffer added. A row holds one sample of every
// column of every stream, the streams in layout order (a stream has 1 column, or 32 for the
// front-panel analog input block, whose frames are rows). The device stamps each buffer with the
// index of its first sample in `ticksPerRow` units (32 for the front-panel analog block, whose
// stamp counts every sample of its frames), as an unsigned 32-bit number that wraps; a stamp is
// read relative to the last one of its stream (for a stream's first buffer, the last one of any
// stream), which carries it across the wrap while consecutive buffers are less than 2^31 ticks
// apart.
//
// Gaps. A row is ready once every stream has reached it. A stream whose buffer starts later than
// where its previous one ended has lost data: the rows between are filled with zeros and listed.
// So that one silent stream cannot hold the others back without bound, a stream that lags more
// than `maxLagRows` behind the furthest is filled up to that distance (it has lost that data
// too). Data that overlaps what its stream already has or lies before row 0 is dropped and
// counted; data at or beyond `rowLimit` is ignored.
//
// Jumps. A buffer more than `maxJumpRows` ahead of its stream (an implausible time stamp, or the
// first one after a long outage) is held and its rows count as dropped. Once three buffers in a
// row continue each other there (each within `maxLagRows` after the one before), the stream is
// taken up: every stream is filled up to the furthest row, the rows from there to `maxLagRows`
// before the new position are filled for every stream as one range that takes no memory (its
// zeros are written as Take copies them out), and the held buffers are placed (no longer
// dropped). The other streams are then filled up to it by the lag rule, and their own buffers
// held there are placed too, so that streams coming back together after an outage go on
// together. A held buffer is dropped for good when the next one of its stream is back in line,
// or when any stream's data arrives in line meanwhile (the old time line is alive: a single
// stream far ahead of the others is not trusted, and is filled where it fell silent).
//
// Loss. For every stream the engine counts the datagrams whose samples it filled: a gap of n rows
// in a stream whose largest buffer carried p rows counts n / p datagrams, rounded to the nearest
// and at least one (the missing rest of a truncated buffer is one datagram, and so is a lost one
// that carried a few rows more than the others). DatagramsLost() is the sum of the streams'
// counts, so the figures always agree with each other and with the filled rows. A gap counts
// when it is filled, which may be before its rows are taken.
//
// Capacity. An engine keeps at most `capacityRows` rows of samples. When a buffer needs room
// beyond that, the oldest rows not yet taken are given up: they take no room any more, are taken
// as zeros in place (row n stays row n) and are listed as overrun, apart from the filled rows
// and the datagrams lost. Rows that take no room (a blank after an outage, FillTo past the
// furthest row) never count against the capacity.
//
// Rows placed as they are. A caller that already has rows on one time line (a hub's blocks)
// places them with Begin and PlaceRows instead of Add, and gives up rows that never reached it
// with SkipTo; they are taken as zeros and listed as overrun.
//
// Thread safety: none; one thread at a time feeds and reads an engine (the caller serialises).
// Raises nothing but std::bad_alloc (and std::out_of_range for a bad stream index in Add).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tavro {

// One stream of a recording, in the order of its columns.
struct StreamLayout {
  std::uint16_t id = 0;  // the stream identifier, for the caller's own use in FilledRange
  unsigned columns = 1;  // samples per row: 1, or 32 for the front-panel analog input block
};

// `rows` rows of the stream at `stream` (its position in the layout) from row `firstRow` on (rows
// counted from the recording's row 0) that no buffer delivered: their samples are zero.
struct FilledRange {
  std::size_t stream = 0;
  std::uint16_t streamId = 0;
  std::uint64_t firstRow = 0;
  std::uint64_t rows = 0;
  friend bool operator==(const FilledRange&, const FilledRange&) = default;
};

// `rows` rows from row `firstRow` on that the reader never got (given up when it fell further
// behind than the capacity, or skipped by the one feeding the engine): every column is zero.
struct OverrunRange {
  std::uint64_t firstRow = 0;
  std::uint64_t rows = 0;
  friend bool operator==(const OverrunRange&, const OverrunRange&) = default;
};

// What one stream has delivered and lost so far.
struct StreamFigures {
  std::uint64_t buffers = 0;        // buffers added
  std::uint64_t rowsDelivered = 0;  // rows placed from those buffers
  std::uint64_t rowsFilled = 0;     // rows filled with zeros
  std::uint64_t datagramsLost = 0;  // datagrams whose samples were filled
  std::uint64_t rowsDropped = 0;    // rows dropped as repeated, early or implausibly far ahead
};

struct RecordingEngineOptions {
  std::uint32_t ticksPerRow = 1;        // time-stamp units per row (0 is taken as 1)
  std::uint64_t maxLagRows = 50000;     // a stream further behind the furthest one is filled
  std::uint64_t maxJumpRows = 1000000;  // a buffer further ahead of its stream is held until others continue it
  std::uint64_t rowLimit = std::numeric_limits<std::uint64_t>::max();  // rows wanted at most
  // Rows of samples kept at most; the oldest rows not taken are given up beyond it.
  std::uint64_t capacityRows = std::numeric_limits<std::uint64_t>::max();
};

// The rows one Take copied out.
struct BlockInfo {
  std::uint64_t firstRow = 0;  // the block's row 0, counted from the recording's row 0
  std::uint64_t rows = 0;      // rows copied
  std::uint32_t timestamp = 0;  // device time stamp of the block's row 0 (first stamp + firstRow x ticksPerRow)
  // The `arrival` given with the buffer (or fill) that made the block's row 0 ready.
  std::int64_t arrival = 0;
  // The filled rows inside the block, by stream in layout order, then by row.
  std::vector<FilledRange> filled;
  // The overrun rows inside the block, in row order (zeros in every column).
  std::vector<OverrunRange> overrun;
};

class RecordingEngine {
 public:
  explicit RecordingEngine(std::vector<StreamLayout> streams, RecordingEngineOptions options = {});
  ~RecordingEngine();
  RecordingEngine(RecordingEngine&&) noexcept;
  RecordingEngine& operator=(RecordingEngine&&) noexcept;

  // One buffer of the stream at `stream`: `payload` holds little-endian 16-bit samples, rows of
  // the stream's columns; a trailing partial row is dropped. `arrival` is the caller's time of
  // arrival (any clock; the SDK's acquisitions use microseconds since the Unix epoch, UTC), handed
  // back in BlockInfo. Copies the samples; `payload` may be reused at once.
  void Add(std::size_t stream, std::uint32_t timestamp, std::span<const std::uint8_t> payload,
           std::int64_t arrival = 0);

  // Fills every stream that has not reached `row` (at most rowLimit) up to it, which makes
  // those rows ready: the end of a recording, or a reader that will not wait longer. The rows
  // past the furthest one take no room.
  void FillTo(std::uint64_t row, std::int64_t arrival = 0);

  // Rows already on the recording's time line. Begin sets the time stamp of row 0 and the first
  // arrival, once (before any row is placed; later calls change nothing). PlaceRows places `rows`
  // rows of the stream at `stream` from row `firstRow` on, its samples `stride` apart in
  // `samples` (its columns side by side within each of them); rows the stream already has are
  // dropped, and a gap before `firstRow` is filled as lost data.
  void Begin(std::uint32_t timestamp, std::int64_t arrival = 0);
  void PlaceRows(std::size_t stream, std::uint64_t firstRow, const std::uint16_t* samples, std::size_t stride,
                 std::uint64_t rows, std::int64_t arrival = 0);
  // Makes every stream reach `row`: the rows it had not reached are zeros listed as overrun, not
  // as filled (the reader never got them). Rows past the furthest one take no room.
  void SkipTo(std::uint64_t row, std::int64_t arrival = 0);

  // Changes the capacity (at least 1 row); rows beyond it are given up at the next placement.
  void SetCapacity(std::uint64_t rows);
  // Keeps up to `rows` rows before the newest ready one after they are taken, so that Latest
  // can copy them again (0, the default, keeps none). Kept rows count against the capacity, and
  // are the first to go when room is short.
  void Retain(std::uint64_t rows);

  // Rows ready and not yet taken (overrun rows included: they are taken as zeros).
  std::uint64_t RowsReady() const;
  // The next row Take copies: the rows taken so far.
  std::uint64_t RowsTaken() const;
  // Rows of samples held now (taken rows kept by Retain included), at most the capacity.
  std::uint64_t RowsHeld() const;
  // The row after the last one any stream reached (delivered or filled).
  std::uint64_t FurthestRow() const;
  // True once every stream reached rowLimit.
  bool LimitReached() const;

  // Copies min(rows, RowsReady()) ready rows into `out`, row by row, columns() samples per row
  // (the same 16 bits either way: signed samples, or unsigned ones such as digital ports).
  // `out` must hold rows x columns() samples; a shorter one is refused with std::length_error
  // before anything changes.
  BlockInfo Take(std::span<std::int16_t> out, std::uint64_t rows);
  BlockInfo Take(std::span<std::uint16_t> out, std::uint64_t rows);
  // Copies the newest min(rows, what is held) ready rows into `out` like Take, taken or not,
  // without taking them; rows given up are never among them.
  BlockInfo Latest(std::span<std::int16_t> out, std::uint64_t rows) const;
  BlockInfo Latest(std::span<std::uint16_t> out, std::uint64_t rows) const;

  std::size_t streamCount() const;
  std::size_t columns() const;
  const StreamLayout& layout(std::size_t stream) const;
  StreamFigures figures(std::size_t stream) const;
  // The sum of every stream's datagramsLost.
  std::uint64_t DatagramsLost() const;
  // Rows overrun so far (given up or skipped), and their ranges, adjacent ones merged.
  std::uint64_t RowsOverrun() const;
  const std::vector<OverrunRange>& Overruns() const;
  // The time stamp of row 0, once a buffer was added.
  std::optional<std::uint32_t> firstTimestamp() const;
  // The arrival of the first buffer added.
  std::optional<std::int64_t> firstArrival() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro
