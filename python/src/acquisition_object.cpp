/*
 * Wraps a tavro acquisition for Python: it waits for rows, copies them into numpy arrays and
 * registers the classes with pybind11. Both read calls go through Take, which first hands out rows
 * kept from an interrupted read and then takes the rest from the acquisition. Afterwards they warn
 * of overruns and, if a signal handler raised, put the rows back. control_ guards the acquisition
 * pointer and the figures saved at closing, while reading_ lets one Take run at a time; both are
 * locked with the GIL released.
 */
#include "acquisition_object.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>

#include "python_errors.h"
#include "python_values.h"
#include "tavro/error.h"

namespace py = pybind11;

namespace tavropy {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a read waits without looking for signals: Ctrl-C ends a read within this, well
// inside a fifth of a second.
constexpr std::chrono::milliseconds kReadSlice{50};
// A time-out this long (a century) or longer means no limit.
constexpr double kNoLimitSeconds = 100.0 * 365 * 24 * 3600;

// %g drops trailing zeros, so messages show 2.0 as "2" and 0.5 as "0.5".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// A time-out in seconds as a deadline: none for no limit (None, or a century or more).
std::optional<Clock::time_point> DeadlineOf(std::optional<double> timeout) {
  if (!timeout) return std::nullopt;
  // NaN compares false with everything, so it needs its own test; without it, it would reach the
  // conversion to clock ticks.
  if (std::isnan(*timeout) || *timeout < 0) {
    throw tavro::InvalidArgument("timeout must be a number of seconds, at least 0 (None for no limit), not " + Seconds(*timeout));
  }
  // Infinity ends here too. The test must come before the conversion below, where a huge number of
  // seconds would overflow the clock's integer ticks.
  if (*timeout >= kNoLimitSeconds) return std::nullopt;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout));
}

// Builds Python objects, so the caller must hold the GIL. The tuples carry the stream's
// identifier, not its position in the acquisition.
py::list FilledList(const std::vector<tavro::FilledRange>& filled) {
  py::list list;
  for (const tavro::FilledRange& f : filled) list.append(py::make_tuple(f.streamId, f.firstRow, f.rows));
  return list;
}

py::list OverrunList(const std::vector<tavro::OverrunRange>& overruns) {
  py::list list;
  for (const tavro::OverrunRange& o : overruns) list.append(py::make_tuple(o.firstRow, o.rows));
  return list;
}

// The first `rows` rows of `array`, itself when it has no more.
py::array FirstRows(const py::array& array, std::uint64_t rows) {
  // Returning the same object means that a caller's own `out` array comes back as itself when it
  // was filled completely.
  if (static_cast<std::uint64_t>(array.shape(0)) == rows) return array;
  // A numpy slice is a view: the samples are not copied, and the view keeps the whole array alive.
  return array[py::slice(0, static_cast<py::ssize_t>(rows), 1)].cast<py::array>();
}

}  // namespace

// Sets up the acquisition with the GIL released, then caches what stays the same for its lifetime,
// so that channels, dtype and column count can be used without control_ and after closing. Without
// a rate, SetRate is not called at all.
AcquisitionObject::AcquisitionObject(const tavro::Device& device, const std::vector<std::string>& channels,
                                     std::optional<double> rate, double bufferSeconds) {
  {
    py::gil_scoped_release nogil;
    acquisition_ = std::make_shared<tavro::Acquisition>(device, channels);
    if (rate) acquisition_->SetRate(*rate);
    acquisition_->SetBufferSeconds(bufferSeconds);
  }
  channels_ = acquisition_->channelNames();
  for (const tavro::StreamLayout& stream : acquisition_->streams()) {
    // Repeats each stream's identifier once per column: streams 7 with 3 columns and 9 with 2 give
    // 7, 7, 7, 9, 9. This matches the channel names only while streams come in column order.
    streamIds_.insert(streamIds_.end(), stream.columns, stream.id);
  }
  unsignedSamples_ = acquisition_->sampleType() == tavro::SampleType::UInt16;
  // The front panel's time stamps count every sample of its 32-input frames.
  ticksPerRow_ = acquisition_->kind() == tavro::AcquisitionKind::PanelAnalogInput ? 32 : 1;
}

// Hands out a shared pointer of the caller's own, so a Close in another thread cannot destroy the
// acquisition while the caller still uses it. Throws once closed.
std::shared_ptr<tavro::Acquisition> AcquisitionObject::Current() const {
  // Declared before the lock, so it is destroyed after it: control_ is free again before this
  // thread waits for the GIL. Waiting for control_ with the GIL held would stall every Python
  // thread while, say, a Stop is under way.
  py::gil_scoped_release nogil;
  std::lock_guard<std::mutex> hold(control_);
  if (!acquisition_) throw tavro::Error("the acquisition is closed");
  return acquisition_;
}

py::object AcquisitionObject::Rate() {
  tavro::Rate rate;
  {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(control_);
    // Close saves the rate under the same lock in which it gives up the pointer, so one of the two
    // is valid here.
    rate = acquisition_ ? acquisition_->rate() : closedRate_;
  }
  // Creates a Python object, hence outside the block that released the GIL.
  return Fraction(rate.numerator, rate.denominator);
}

double AcquisitionObject::BufferSeconds() {
  std::shared_ptr<tavro::Acquisition> a = Current();
  return a->bufferSeconds();
}

// A closed acquisition counts as not running instead of raising an error.
bool AcquisitionObject::Running() {
  py::gil_scoped_release nogil;
  std::lock_guard<std::mutex> hold(control_);
  return acquisition_ && acquisition_->running();
}

// Clears the record of the earlier run only after the acquisition has started: if starting throws,
// the carried rows and figures of that run stay as they were.
void AcquisitionObject::Start() {
  {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(control_);
    if (!acquisition_) throw tavro::Error("the acquisition is closed");
    acquisition_->Start();
  }
  // A new run starts at row 0: nothing of an earlier one is returned or listed.
  carried_.reset();
  filled_.clear();
  firstTimestamp_.reset();
  startTime_.reset();
}

// Keeps the acquisition, so rows already received stay readable. A read still waiting for more
// notices within one slice that nothing runs and ends with an error.
void AcquisitionObject::Stop() {
  py::gil_scoped_release nogil;
  std::lock_guard<std::mutex> hold(control_);
  if (!acquisition_) throw tavro::Error("the acquisition is closed");
  acquisition_->Stop();
}

// Saves the final figures, then drops the pointer, both under control_, so the getters see either
// the live acquisition or the complete saved figures. A second call finds no pointer and leaves
// the saved figures alone.
void AcquisitionObject::Close() {
  // Set before waiting for control_, so that a read waiting in Take gives up after its current
  // slice and lets go of its shared pointer.
  closing_ = true;
  std::shared_ptr<tavro::Acquisition> last;
  py::gil_scoped_release nogil;
  {
    std::lock_guard<std::mutex> hold(control_);
    if (!acquisition_) return;
    closedRate_ = acquisition_->rate();
    closedLost_ = acquisition_->DatagramsLost();
    closedOverrun_ = acquisition_->RowsOverrun();
    closedOverruns_ = acquisition_->Overruns();
    // Moved out instead of reset here, so that the acquisition is not torn down while control_ is
    // held.
    last = std::move(acquisition_);
  }
  // The explicit reset matters: `last` was declared before `nogil`, so leaving it to the end of
  // the scope would destroy the acquisition with the GIL held.
  last.reset();  // stops it if running and gives its streams back, unless a read still holds it
}

std::uint64_t AcquisitionObject::Available() {
  std::shared_ptr<tavro::Acquisition> a = Current();
  py::gil_scoped_release nogil;
  return a->Available();
}

// The new array's memory is not cleared. Callers cut off the rows that were not filled with
// FirstRows before they hand it out.
py::array AcquisitionObject::NewRows(std::uint64_t rows) const {
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(channels_.size())};
  return unsignedSamples_ ? py::array(py::array_t<std::uint16_t>(shape)) : py::array(py::array_t<std::int16_t>(shape));
}

namespace {

// `first` followed by `second` (the rows right after it), as one block.
tavro::Block Joined(tavro::Block first, const tavro::Block& second) {
  // An empty first block has no meaningful first row, time stamp or arrival, so all of them come
  // from the second. Otherwise those of the first are kept, as they describe row 0 of the joined
  // block.
  if (first.rows == 0) return second;
  first.rows += second.rows;
  first.filled.insert(first.filled.end(), second.filled.begin(), second.filled.end());
  first.overrun.insert(first.overrun.end(), second.overrun.begin(), second.overrun.end());
  return first;
}

// The first `rows` rows of `block`, and the rest (its rows `ticksPerRow` time stamp units apart).
std::pair<tavro::Block, tavro::Block> Split(const tavro::Block& block, std::uint64_t rows, std::uint32_t ticksPerRow) {
  // Both halves start as copies, so the fields not set below, such as the arrival time, are the
  // same in both.
  tavro::Block head = block;
  tavro::Block tail = block;
  head.rows = rows;
  tail.rows = block.rows - rows;
  tail.firstRow = block.firstRow + rows;
  // With 32 ticks per row, splitting after 4 rows moves the time stamp on by 128. The product is
  // cut to 32 bits.
  tail.timestamp = block.timestamp + static_cast<std::uint32_t>(rows * ticksPerRow);
  head.filled.clear();
  tail.filled.clear();
  for (const tavro::FilledRange& f : block.filled) {
    // `end` is one past the range's last row. A range across the cut goes to both halves: if the
    // tail starts at row 104, 4 rows from 102 become 2 rows from 102 in the head and 2 from 104 in
    // the tail.
    const std::uint64_t end = f.firstRow + f.rows;
    if (f.firstRow < tail.firstRow) head.filled.push_back({f.stream, f.streamId, f.firstRow, std::min(end, tail.firstRow) - f.firstRow});
    if (end > tail.firstRow) tail.filled.push_back({f.stream, f.streamId, std::max(f.firstRow, tail.firstRow), end - std::max(f.firstRow, tail.firstRow)});
  }
  head.overrun.clear();
  tail.overrun.clear();
  for (const tavro::OverrunRange& o : block.overrun) {
    // Cut in the same way as the filled ranges, so that each half lists just its own rows.
    const std::uint64_t end = o.firstRow + o.rows;
    if (o.firstRow < tail.firstRow) head.overrun.push_back({o.firstRow, std::min(end, tail.firstRow) - o.firstRow});
    if (end > tail.firstRow) tail.overrun.push_back({std::max(o.firstRow, tail.firstRow), end - std::max(o.firstRow, tail.firstRow)});
  }
  return {head, tail};
}

}  // namespace

// Waits for the rows, then writes them to `out`, creating the array if there is none; an array
// passed in must already have the right dtype, layout and number of rows. Nothing is taken before
// the wait has ended, so an error during the wait leaves every row for the next read. The block
// returned may have fewer rows than asked for when the device is lost.
tavro::Block AcquisitionObject::Take(std::optional<std::uint64_t> rows, std::optional<double> timeout, std::optional<py::array>& out) {
  // Fixed before waiting for reading_, so time spent behind another thread's read counts towards
  // the time-out.
  const std::optional<Clock::time_point> deadline = DeadlineOf(timeout);
  std::shared_ptr<tavro::Acquisition> a = Current();
  std::unique_lock<std::mutex> turn(reading_, std::defer_lock);
  {
    py::gil_scoped_release nogil;
    // The thread that holds reading_ needs the GIL again after each wait. Blocking here with the
    // GIL held would therefore deadlock the two threads.
    turn.lock();
  }
  const std::size_t columns = channels_.size();
  // Rows an interrupted read took come first.
  const std::uint64_t carried = carried_ ? carried_->block.rows : 0;
  std::uint64_t wanted = 0;
  std::uint64_t needed = 0;  // rows to take from the acquisition
  if (!rows) {
    py::gil_scoped_release nogil;
    needed = a->Available();
    wanted = carried + needed;
  } else {
    wanted = *rows;
    // With 5 rows carried, a request for 8 needs 3 more; a request for 3 needs none, and the wait
    // is skipped.
    needed = wanted > carried ? wanted - carried : 0;
    // Each pass waits one slice without the GIL, then checks the outcome with it. Enough rows win
    // over everything else, so a read that can be satisfied succeeds even if the acquisition has
    // stopped or the deadline has passed.
    for (std::uint64_t ready = 0; needed > 0;) {
      bool running = false;
      bool lost = false;
      {
        py::gil_scoped_release nogil;
        std::chrono::milliseconds slice = kReadSlice;
        if (deadline) {
          // Rounded up, because 0.3 ms left would otherwise become a wait of 0 and the loop would
          // spin until the deadline. The clamp turns a deadline already past into a wait of 0, so
          // a time-out of 0 still looks once; 200 ms left gives a 50 ms slice.
          slice = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()), std::chrono::milliseconds(0), kReadSlice);
        }
        ready = a->WaitAvailable(needed, slice);
        running = a->running();
        lost = a->lost();
      }
      if (ready >= needed) break;
      // Close may already have dropped its pointer, but this read's own one keeps `a` valid until
      // here.
      if (closing_) throw tavro::Error("the acquisition is closed");
      if (lost) {
        // What had arrived comes first; the read after it raises tavro.DeviceLost.
        needed = ready;
        wanted = carried + ready;
        break;
      }
      if (!running) {
        throw tavro::Error("the acquisition is not running: " + std::to_string(carried + ready) + " of " + std::to_string(wanted) +
                           " rows were there (start() it, or read it in a with block)");
      }
      // Runs pending Python signal handlers, which needs the GIL. If one raises, as Ctrl-C does by
      // default, its exception goes on to the caller.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (deadline && Clock::now() >= *deadline) {
        throw tavro::Timeout(std::to_string(carried + ready) + " of " + std::to_string(wanted) + " rows came within " +
                             Seconds(*timeout) + " s; they stay for the next read");
      }
    }
  }
  // Created only now because the wait can lower `wanted`, and with rows=None the number is not
  // known earlier.
  if (!out) out = NewRows(wanted);
  auto* samples = static_cast<std::uint16_t*>(out->mutable_data());
  tavro::Block block;
  if (carried > 0) {
    // With 5 rows carried and 3 wanted, 3 are given and 2 stay carried, with first row and time
    // stamp moved on by Split.
    const std::uint64_t given = std::min(carried, wanted);
    std::copy_n(carried_->samples.begin(), given * columns, samples);
    auto [head, tail] = Split(carried_->block, given, ticksPerRow_);
    block = head;
    if (tail.rows > 0) {
      carried_->samples.erase(carried_->samples.begin(), carried_->samples.begin() + static_cast<std::ptrdiff_t>(given * columns));
      carried_->block = tail;
    } else {
      carried_.reset();
    }
  }
  // With nothing carried, Read is called even for zero rows, so that its outcome for an empty
  // read, such as the error for a lost device, reaches the caller. With rows carried and none
  // needed, the acquisition is left alone.
  if (needed > 0 || carried == 0) {
    // The fresh rows go right behind the carried ones in the same array. They were already seen as
    // available, so the read need not wait.
    tavro::Block taken;
    {
      py::gil_scoped_release nogil;
      // The same 16 bits either way; the array's dtype says how to read them.
      taken = a->Read(std::span<std::uint16_t>(samples + block.rows * columns, needed * columns), needed, std::chrono::milliseconds(0));
    }
    // Only the fresh rows are recorded: carried ones were recorded when they were first taken, and
    // a second time would list their filled ranges twice.
    Account(taken);
    block = Joined(std::move(block), taken);
  }
  return block;
}

// Called when the rows have already left the acquisition. If a signal handler raises now, the
// caller never receives the array, so the rows are copied to carried_ for the next read to return.
// The rows must be contiguous, since they are copied as one run.
void AcquisitionObject::CarryIfInterrupted(const py::array& rows, const tavro::Block& block) {
  if (PyErr_CheckSignals() == 0) return;
  const auto* samples = static_cast<const std::uint16_t*>(rows.data());
  Carried carried{{samples, samples + block.rows * channels_.size()}, block};
  // If this read returned rows 0 to 99 of 150 carried ones, rows 100 to 149 are still here;
  // appending them restores 0 to 149 in order.
  if (carried_) {  // rows carried beyond what this read returned stay after these
    carried.samples.insert(carried.samples.end(), carried_->samples.begin(), carried_->samples.end());
    carried.block = Joined(std::move(carried.block), carried_->block);
  }
  carried_ = std::move(carried);
  throw py::error_already_set();
}

// Updates the run's record from rows just taken from the acquisition. Row 0 occurs in one
// non-empty block per run, which sets the start figures; an empty block must not, as it has no row
// 0.
void AcquisitionObject::Account(const tavro::Block& block) {
  if (block.rows > 0 && block.firstRow == 0) {
    firstTimestamp_ = block.timestamp;
    startTime_ = block.arrival;
  }
  // A range that goes on where the same stream's last one ended (split by a read's end) is one.
  for (const tavro::FilledRange& range : block.filled) {
    // Searches from the back, since ranges of several streams are mixed in the list and only the
    // newest one of this stream can be continued.
    auto last = std::find_if(filled_.rbegin(), filled_.rend(), [&](const FilledRows& f) { return f.streamId == range.streamId; });
    // 10 rows from row 40 followed by 5 from row 50 become 15 from row 40.
    if (last != filled_.rend() && last->firstRow + last->rows == range.firstRow) {
      last->rows += range.rows;
    } else {
      filled_.push_back({range.streamId, range.firstRow, range.rows});
    }
  }
}

namespace {

// Once per read that crossed rows given up.
void WarnOfOverrun(const tavro::Block& block) {
  const std::uint64_t overrun = block.overrunRows();
  if (overrun == 0) return;
  const std::string text = std::to_string(overrun) + " rows from row " + std::to_string(block.overrun.front().firstRow) +
                           " were given up because the program fell further behind than the buffer holds; they are "
                           "zeros in place (see Acquisition.overruns)";
  // A non-zero result means that a warnings filter turned the warning into an exception, which is
  // then already set and has to be thrown on.
  if (PyErr_WarnEx(OverrunWarningType(), text.c_str(), 2) != 0) throw py::error_already_set();
}

}  // namespace

// Checks `out` completely before Take, so an unsuitable array costs no rows. The result is `out`
// itself, or a view of its first rows if a lost device delivered fewer.
py::array AcquisitionObject::Read(std::optional<std::uint64_t> rows, std::optional<double> timeout, py::object out) {
  std::optional<py::array> array;
  if (!out.is_none()) {
    const py::dtype wanted = unsignedSamples_ ? py::dtype::of<std::uint16_t>() : py::dtype::of<std::int16_t>();
    if (!py::isinstance<py::array>(out)) throw tavro::InvalidArgument("out must be a numpy array");
    array = out.cast<py::array>();
    // Take writes the samples as one run of 16-bit values, so a strided, transposed or differently
    // typed array would get them in the wrong places or misread them.
    if (!array->dtype().is(wanted) || array->ndim() != 2 || static_cast<std::size_t>(array->shape(1)) != channels_.size() ||
        !(array->flags() & py::array::c_style) || !array->writeable()) {
      throw tavro::InvalidArgument("out must be a writeable C-contiguous array of rows x " + std::to_string(channels_.size()) +
                                   " of " + std::string(unsignedSamples_ ? "uint16" : "int16"));
    }
    const auto shaped = static_cast<std::uint64_t>(array->shape(0));
    if (rows && *rows != shaped) {
      throw tavro::InvalidArgument("rows (" + std::to_string(*rows) + ") differs from the rows of out (" + std::to_string(shaped) + ")");
    }
    // With `out` given, its length is the request: rows=None then waits for a full array instead
    // of taking what is there.
    rows = shaped;
  }
  const tavro::Block block = Take(rows, timeout, array);
  py::array result = FirstRows(*array, block.rows);
  WarnOfOverrun(block);
  CarryIfInterrupted(result, block);
  return result;
}

// Takes rows just as Read does, but without a caller's array, and keeps the description of the
// block beside the samples.
BlockObject AcquisitionObject::ReadBlock(std::optional<std::uint64_t> rows, std::optional<double> timeout) {
  std::optional<py::array> array;
  const tavro::Block block = Take(rows, timeout, array);
  BlockObject result;
  result.data = FirstRows(*array, block.rows);
  result.firstRow = block.firstRow;
  result.timestamp = block.timestamp;
  // Without rows there is no arrival to report, hence None.
  result.hostTime = block.rows > 0 ? UtcDatetime(block.arrival) : py::none();
  result.filled = FilledList(block.filled);
  result.overrun = block.overrunRows();
  result.overruns = OverrunList(block.overrun);
  WarnOfOverrun(block);
  CarryIfInterrupted(result.data, block);
  return result;
}

// Takes neither reading_ nor carried rows, so it can run while another thread waits in a read, and
// it changes nothing that read will return.
py::array AcquisitionObject::Latest(std::uint64_t rows) {
  std::shared_ptr<tavro::Acquisition> a = Current();
  py::array array = NewRows(rows);
  auto* samples = static_cast<std::uint16_t*>(array.mutable_data());
  tavro::Block block;
  {
    py::gil_scoped_release nogil;
    block = a->Latest(std::span<std::uint16_t>(samples, rows * channels_.size()), rows);
  }
  // Early in a run fewer rows may exist than asked for; the unfilled end of the array is cut off.
  return FirstRows(array, block.rows);
}

py::object AcquisitionObject::StartTime() const {
  return startTime_ ? UtcDatetime(*startTime_) : py::none();
}

std::uint64_t AcquisitionObject::Lost() {
  py::gil_scoped_release nogil;
  std::lock_guard<std::mutex> hold(control_);
  // Still answers after closing, from the figure Close saved.
  return acquisition_ ? acquisition_->DatagramsLost() : closedLost_;
}

py::list AcquisitionObject::Filled() const {
  py::list list;
  for (const FilledRows& f : filled_) list.append(py::make_tuple(f.streamId, f.firstRow, f.rows));
  return list;
}

std::uint64_t AcquisitionObject::Overrun() {
  py::gil_scoped_release nogil;
  std::lock_guard<std::mutex> hold(control_);
  return acquisition_ ? acquisition_->RowsOverrun() : closedOverrun_;
}

py::list AcquisitionObject::Overruns() {
  std::vector<tavro::OverrunRange> overruns;
  {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(control_);
    // Copied under the lock without the GIL; the Python list is built from the copy once the GIL
    // is held again.
    overruns = acquisition_ ? acquisition_->Overruns() : closedOverruns_;
  }
  return OverrunList(overruns);
}

// Unlike the totals, the status of a single stream is not saved by Close, so this throws once
// closed.
tavro::StreamStatus AcquisitionObject::Status(std::size_t stream) {
  std::shared_ptr<tavro::Acquisition> a = Current();
  py::gil_scoped_release nogil;
  return a->Status(stream);
}

// Registers the result types before the class whose methods return them, so that pybind11 can show
// their Python names in the generated signatures.
void BindAcquisition(py::module_& m) {
  py::class_<tavro::StreamStatus>(m, "StreamStatus", "What one stream of an acquisition delivered and lost in this run.")
      .def_readonly("id", &tavro::StreamStatus::id, "The stream identifier.")
      .def_readonly("buffers", &tavro::StreamStatus::buffers, "Buffers (datagrams) received.")
      .def_readonly("rows_delivered", &tavro::StreamStatus::rowsDelivered, "Rows placed from them.")
      .def_readonly("rows_filled", &tavro::StreamStatus::rowsFilled, "Rows filled with 0 for lost data.")
      .def_readonly("datagrams_lost", &tavro::StreamStatus::datagramsLost, "Datagrams whose rows were filled.")
      .def_readonly("rows_dropped", &tavro::StreamStatus::rowsDropped, "Rows dropped as repeated, early or implausible.")
      .def("__repr__", [](const tavro::StreamStatus& s) {
        return "<tavro.StreamStatus " + std::to_string(s.id) + ": " + std::to_string(s.buffers) + " buffers, " +
               std::to_string(s.datagramsLost) + " lost>";
      });

  py::class_<BlockObject>(m, "Block", R"(
The rows one read_block() took, with what is known of them: `data` (rows x channels, int16 or
uint16), `first_row` (its row 0, counted from the run's first row), `timestamp` (the device time
stamp of its row 0), `host_time` (UTC datetime at which the data of its row 0 arrived; None for
no rows), `filled` ((stream_id, first_row, rows) of the rows the device or network lost, zeros),
`overrun` (rows of the block given up because the program fell behind, zeros at its start) and
`overruns` ((first_row, rows) of those).)")
      .def_readonly("data", &BlockObject::data)
      .def_readonly("first_row", &BlockObject::firstRow)
      .def_readonly("timestamp", &BlockObject::timestamp)
      .def_readonly("host_time", &BlockObject::hostTime)
      .def_readonly("filled", &BlockObject::filled)
      .def_readonly("overrun", &BlockObject::overrun)
      .def_readonly("overruns", &BlockObject::overruns)
      .def("__len__", [](const BlockObject& b) { return b.data.shape(0); })
      .def("__repr__", [](const BlockObject& b) {
        return "<tavro.Block of " + std::to_string(b.data.shape(0)) + " rows from row " + std::to_string(b.firstRow) + ">";
      });

  // The shared_ptr holder lets __enter__ pass the object back as the same Python object. No
  // constructor is bound here, so Python code cannot create one by calling the class.
  py::class_<AcquisitionObject, std::shared_ptr<AcquisitionObject>>(m, "Acquisition", R"(
A streaming process of a device: headstage inputs, the front-panel analog block, or digital
ports, made by Device.acquire and read into numpy arrays.

From start() to stop() the acquisition takes the device's data in the background into a buffer
of `buffer_seconds` of rows, whether or not the program reads, so that a program that pauses
(a plot, a notebook cell) loses nothing. A program that falls further behind loses the oldest
rows it has not read: they come as zeros in place (row n stays n / rate after row 0), listed
in `overruns`, counted in `overrun`, apart from what the device lost (`lost`, `filled`), and
the read that crosses them warns with tavro.OverrunWarning.

As a context manager it starts on entering and stops and releases its channels on leaving:

    with device.acquire("Headstage1/ai1-64") as acquisition:
        block = acquisition.read(25000)   # 25000 rows x 64 columns, int16
        newest = acquisition.read()       # whatever has arrived since, at once

A device that sends nothing for 5 s while the acquisition runs is lost: reads deliver what had
arrived, then raise tavro.DeviceLost. Every failure raises tavro.Error or one of its kinds.)")
      .def_property_readonly("channels", &AcquisitionObject::channels,
                             "The channel of each column, in column order: \"Headstage1/ai5\", \"PanelAnalogInput/ai7\", ...")
      .def_property_readonly("stream_ids", &AcquisitionObject::streamIds,
                             "The stream identifier of each column (6400 for each front-panel analog input).")
      .def_property_readonly("rate", &AcquisitionObject::Rate,
                             "The sample rate as an exact fractions.Fraction in Hz (float(rate) for Hz): the rate the "
                             "device actually runs at, 25000 for headstages and digital ports, 40 MHz over a whole "
                             "divider for the front-panel analog input.")
      .def_property_readonly("buffer_seconds", &AcquisitionObject::BufferSeconds,
                             "The buffer's size in seconds of rows (set by Device.acquire).")
      .def_property_readonly("running", &AcquisitionObject::Running, "Whether it runs: between start() and stop().")
      .def("start", &AcquisitionObject::Start,
           "Starts the device's streams. A new run starts at row 0: what an earlier run left unread is dropped.")
      .def("stop", &AcquisitionObject::Stop, "Stops the device's streams; rows already received can still be read.")
      .def("close", &AcquisitionObject::Close,
           "Stops the acquisition if it runs and gives its channels back; it cannot be started or read "
           "afterwards, but its figures (channels, rate, lost, filled, overrun, overruns, first_timestamp, "
           "start_time) stay. Closing twice does nothing.")
      .def_property_readonly("available", &AcquisitionObject::Available, "Rows ready to be read now.")
      .def("read", &AcquisitionObject::Read, py::arg("rows") = py::none(), py::arg("timeout") = py::none(),
           py::kw_only(), py::arg("out") = py::none(), R"(
Returns rows as a numpy array of shape (rows, len(channels)): int16, or uint16 for digital ports.
Row r holds sample r of every column; consecutive reads continue each other. Every buffer is
placed by its device time stamp: the rows of a lost datagram hold 0 and are listed in `filled`.

rows=None (the default) takes every row there now, at once (perhaps none). rows=N waits with the
GIL released until N rows have arrived, at most `timeout` seconds (None: no limit), then takes
them; when the time passes first it raises tavro.Timeout, and Ctrl-C raises KeyboardInterrupt
within a fraction of a second: either way nothing is taken, and the next read returns those rows.
out= fills a caller's array (rows x channels, the acquisition's dtype, C-contiguous) instead of a
new one, and returns it. Once a lost device's last rows are read (the last read may be shorter),
the next raises tavro.DeviceLost.)")
      .def("read_block", &AcquisitionObject::ReadBlock, py::arg("rows") = py::none(), py::arg("timeout") = py::none(),
           "As read(), but returns a tavro.Block: the rows with their first row, device time stamp, host time of "
           "row 0, filled ranges and overrun rows.")
      .def("latest", &AcquisitionObject::Latest, py::arg("rows"), R"(
A copy of the newest rows, at most `rows` (fewer at first), without taking them: read() still
returns them. From the first call on, the acquisition keeps that many rows after they are read,
so that a view can show the newest rows whether or not a reader took them.)")
      .def("status", &AcquisitionObject::Status, py::arg("stream"),
           "What the acquisition's stream at position `stream` (0 to the number of streams less 1) delivered and "
           "lost in this run, as a tavro.StreamStatus.")
      .def_property_readonly("first_timestamp", &AcquisitionObject::firstTimestamp,
                             "The device time stamp of row 0 of the first block (None before the first rows are read).")
      .def_property_readonly("start_time", &AcquisitionObject::StartTime,
                             "The host's UTC time (datetime) at which the data of row 0 arrived (None before the first rows are read).")
      .def_property_readonly("lost", &AcquisitionObject::Lost,
                             "Datagrams lost by the device or the network so far: those whose rows were filled with 0, in "
                             "agreement with `filled` once their rows are read.")
      .def_property_readonly("filled", &AcquisitionObject::Filled,
                             "(stream_id, first_row, rows) of every range filled with 0 in the rows read so far; rows "
                             "count from row 0 of the run.")
      .def_property_readonly("overrun", &AcquisitionObject::Overrun,
                             "Rows given up so far in this run because the program fell further behind than the buffer.")
      .def_property_readonly("overruns", &AcquisitionObject::Overruns,
                             "(first_row, rows) of every range given up so far in this run, adjacent ones merged.")
      .def("__enter__", [](std::shared_ptr<AcquisitionObject> self) {
        // An acquisition already started is left running: starting it again would drop the rows
        // that had come in since.
        if (!self->Running()) self->Start();
        return self;
      })
      .def("__exit__", [](AcquisitionObject& self, py::args) { self.Close(); })
      .def("__repr__", [](AcquisitionObject& self) {
        // Uses the cached channel list, so it works on a closed acquisition too.
        return "<tavro.Acquisition of " + std::to_string(self.channels().size()) + " channels>";
      });
}

}  // namespace tavropy
