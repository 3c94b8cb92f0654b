/*
 * Opens, starts, reads and closes one SDK acquisition for Python and hands its rows back as numpy
 * arrays. A read first copies in the rows an earlier unfinished read left behind, then asks the
 * SDK for the rest in short slices and records each block's filled ranges and start time. If it
 * fails on the way, the rows gathered so far are put back for the next read. Work on the SDK
 * object runs under the mutex without the GIL, while the carried rows and the record are touched
 * with the GIL held. Closing swaps the SDK object for its last rate and loss count.
 */
#include "acquisition_object.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>

#include "python_values.h"
#include "tavro/error.h"

namespace py = pybind11;

namespace tavropy {
namespace {

// The longest a read waits without looking for signals: Ctrl-C ends a read within this, well
// inside a fifth of a second.
constexpr std::chrono::milliseconds kReadSlice{50};

// Marks the acquisition as being read for the lifetime of one Read call.
class ReadingMark {
 public:
  explicit ReadingMark(bool& reading) : reading_(reading) {
    // A throwing constructor runs no destructor, so a refused second reader leaves the first
    // reader's mark in place. The plain bool suffices because it is tested and set without giving
    // up the GIL in between.
    if (reading_) throw tavro::Error("another thread is reading this acquisition");
    reading_ = true;
  }
  ~ReadingMark() { reading_ = false; }
  ReadingMark(const ReadingMark&) = delete;
  ReadingMark& operator=(const ReadingMark&) = delete;

 private:
  bool& reading_;
};

// %g drops trailing zeros: 2.0 gives "2" and 0.25 gives "0.25".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

AcquisitionObject::AcquisitionObject(const tavro::Device& device, const std::vector<std::string>& channels,
                                     std::optional<double> rate) {
  {
    py::gil_scoped_release nogil;
    acquisition_ = std::make_unique<tavro::Acquisition>(device, channels);
    // A rate that is refused throws out of the constructor, which destroys the acquisition just
    // opened.
    if (rate) acquisition_->SetRate(*rate);
  }
  channels_ = acquisition_->channelNames();
  for (const tavro::StreamLayout& stream : acquisition_->streams()) {
    // One entry per column, so that the identifiers line up with channels_: a stream of 32 columns
    // adds its identifier 32 times.
    streamIds_.insert(streamIds_.end(), stream.columns, stream.id);
  }
  unsignedSamples_ = acquisition_->sampleType() == tavro::SampleType::UInt16;
}

template <typename Call>
auto AcquisitionObject::WithAcquisition(Call call) {
  // Declared before the lock, so it is undone after it: the mutex is free again before this thread
  // waits for the GIL. The other order could deadlock with a thread that holds the GIL and wants
  // the mutex. `call` must therefore not touch Python objects.
  py::gil_scoped_release nogil;
  // Tested before queueing for the mutex, so that a reader coming back for its next slice gives
  // way to a waiting Close. The test under the lock below catches a close that finished in the
  // meantime.
  if (closing_) throw tavro::Error("the acquisition is closed");
  std::lock_guard<std::mutex> hold(mutex_);
  if (!acquisition_) throw tavro::Error("the acquisition is closed");
  return call(*acquisition_);
}

template <typename Call, typename Closed>
auto AcquisitionObject::OrAfterClose(Call call, Closed closed) {
  py::gil_scoped_release nogil;
  std::lock_guard<std::mutex> hold(mutex_);
  // closing_ is not consulted: until Close has the mutex the live figures still answer, and
  // afterwards the saved ones do.
  return acquisition_ ? call(*acquisition_) : closed();
}

py::object AcquisitionObject::Rate() {
  const tavro::Rate rate = OrAfterClose([](tavro::Acquisition& a) { return a.rate(); }, [&] { return closedRate_; });
  // Built here and not in the lambda, because creating a Python object needs the GIL.
  return Fraction(rate.numerator, rate.denominator);
}

bool AcquisitionObject::Running() {
  return WithAcquisition([](tavro::Acquisition& a) { return a.running(); });
}

void AcquisitionObject::Start() {
  // If this throws, the clears below are skipped and the earlier run's carried rows and figures
  // stay as they were.
  WithAcquisition([](tavro::Acquisition& a) { a.Start(); });
  // A new run starts at row 0: nothing of an earlier one is returned or listed.
  carried_.clear();
  filled_.clear();
  firstTimestamp_.reset();
  startTime_.reset();
}

void AcquisitionObject::Stop() {
  WithAcquisition([](tavro::Acquisition& a) { a.Stop(); });
}

void AcquisitionObject::Close() {
  // Set before waiting for the mutex: a read in progress finishes its current slice, then fails on
  // its next one instead of competing for the lock until its rows are complete.
  closing_ = true;
  py::gil_scoped_release nogil;
  std::lock_guard<std::mutex> hold(mutex_);
  // A second close returns here, so the figures saved by the first are kept.
  if (!acquisition_) return;
  closedRate_ = acquisition_->rate();
  closedLost_ = acquisition_->DatagramsLost();
  acquisition_.reset();  // stops it if running, and gives its streams back
}

py::array AcquisitionObject::Read(std::uint64_t rows, std::optional<double> timeoutSeconds) {
  ReadingMark mark(reading_);
  const std::size_t columns = channels_.size();
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)};
  py::array array = unsignedSamples_ ? py::array(py::array_t<std::uint16_t>(shape)) : py::array(py::array_t<std::int16_t>(shape));
  // The same 16 bits either way; the array's dtype says how to read them.
  auto* samples = static_cast<std::uint16_t*>(array.mutable_data());
  // With 300 rows carried and 500 asked for, done starts at 300 and the SDK is asked for 200.
  // These rows have now left carried_, so a failure from here on has to put them back.
  std::uint64_t done = TakeCarried(samples, rows);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeoutSeconds) {
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(std::max(0.0, *timeoutSeconds)));
  }
  try {
    while (done < rows) {
      std::chrono::milliseconds slice = kReadSlice;
      if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        // With 120 ms left the slice is 50 ms, with 20 ms left it is 20 ms, and past the deadline
        // it is 0 rather than negative.
        slice = std::clamp(left, std::chrono::milliseconds(0), kReadSlice);
      }
      // Straight into the array: nothing else can see it yet.
      std::uint16_t* out = samples + done * columns;
      const std::uint64_t wanted = rows - done;
      bool running = true;
      const tavro::Block block = WithAcquisition([&](tavro::Acquisition& a) {
        // Taken under the same hold of the mutex as the read, so no Start or Stop made through
        // this object can fall between the two.
        running = a.running();
        return unsignedSamples_ ? a.Read(std::span<std::uint16_t>(out, wanted * columns), wanted, slice)
                                : a.Read(std::span<std::int16_t>(reinterpret_cast<std::int16_t*>(out), wanted * columns), wanted, slice);
      });
      // Rows are accounted once, as they leave the SDK. Rows carried into a later read are not
      // accounted again, or their filled ranges would be listed twice.
      Account(block);
      done += block.rows;
      // Leaves before the signal and deadline checks, so a read completed by its last slice
      // returns its rows even if time has just run out.
      if (done == rows) break;
      // Rows received before a stop can still be read; after them nothing more comes.
      if (!running && block.rows == 0) {
        // Asking for 1000 rows when 400 remain after a stop takes the 400 in one or more passes,
        // then gets none and ends here; a following read of 400 succeeds.
        throw tavro::Error("the acquisition is not running: " + std::to_string(done) + " of " + std::to_string(rows) +
                           " rows were there (start() it, or read it in a with block)");
      }
      // Needs the GIL, which is held again here. A non-zero result means a signal handler raised,
      // and the exception is passed on as it stands.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      // Checked after the read, so a timeout of 0 still collects the rows that are ready.
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        throw tavro::Error(std::to_string(done) + " of " + std::to_string(rows) + " rows came within " +
                           Seconds(*timeoutSeconds) + " s; the next read returns them first");
      }
    }
  } catch (...) {
    // The array begins with the rows carried in earlier, so saving its first done rows keeps old
    // and new in order: 300 carried plus 100 received become 400 carried. A slice that throws has
    // not advanced done.
    Carry(samples, done);
    throw;
  }
  return array;
}

std::uint64_t AcquisitionObject::TakeCarried(std::uint16_t* out, std::uint64_t rows) {
  const std::size_t columns = channels_.size();
  if (columns == 0) return 0;
  // Counts whole rows: 19200 samples in 64 columns are 300 rows. If fewer are wanted, the rest
  // move to the front and stay oldest first.
  const std::uint64_t taken = std::min<std::uint64_t>(rows, carried_.size() / columns);
  std::memcpy(out, carried_.data(), taken * columns * sizeof(std::uint16_t));
  carried_.erase(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(taken * columns));
  return taken;
}

void AcquisitionObject::Carry(const std::uint16_t* rows, std::uint64_t count) {
  // A read that ends early has used up what was carried before it.
  carried_.assign(rows, rows + count * channels_.size());
}

void AcquisitionObject::Account(const tavro::Block& block) {
  // Only a block that holds the run's row 0 sets the start; the test for rows keeps an empty block
  // from doing so.
  if (block.rows > 0 && block.firstRow == 0) {
    firstTimestamp_ = block.timestamp;
    startTime_ = block.arrival;
  }
  // A range that goes on where the same stream's last one ended (split by a read's end) is one.
  for (const tavro::FilledRange& range : block.filled) {
    // Searches backwards for this stream's latest range, since the last entry may belong to
    // another stream. A range of 100 rows from row 900 followed by one of 50 from row 1000 becomes
    // 150 rows from 900.
    auto last = std::find_if(filled_.rbegin(), filled_.rend(), [&](const FilledRows& f) { return f.streamId == range.streamId; });
    if (last != filled_.rend() && last->firstRow + last->rows == range.firstRow) {
      last->rows += range.rows;
    } else {
      filled_.push_back({range.streamId, range.firstRow, range.rows});
    }
  }
}

py::object AcquisitionObject::StartTime() const {
  return startTime_ ? UtcDatetime(*startTime_) : py::none();
}

std::uint64_t AcquisitionObject::Lost() {
  return OrAfterClose([](tavro::Acquisition& a) { return a.DatagramsLost(); }, [&] { return closedLost_; });
}

py::list AcquisitionObject::Filled() const {
  py::list list;
  // Copies the ranges into a new list, so changes a caller makes to it do not reach filled_.
  for (const FilledRows& f : filled_) list.append(py::make_tuple(f.streamId, f.firstRow, f.rows));
  return list;
}

void BindAcquisition(py::module_& m) {
  py::class_<AcquisitionObject, std::shared_ptr<AcquisitionObject>>(m, "Acquisition", R"(
A streaming process of a device: headstage inputs, the front-panel analog block, or digital
ports, made by Device.acquire and read into numpy arrays by read().

As a context manager it starts on entering and stops and releases its channels on leaving:

    with device.acquire("Headstage1/ai1-64") as acquisition:
        block = acquisition.read(25000)   # 25000 rows x 64 columns, int16

Every failure raises tavro.Error.)")
      .def_property_readonly("channels", &AcquisitionObject::channels,
                             "The channel of each column, in column order: \"Headstage1/ai5\", \"PanelAnalogInput/ai7\", ...")
      .def_property_readonly("stream_ids", &AcquisitionObject::streamIds,
                             "The stream identifier of each column (6400 for each front-panel analog input).")
      .def_property_readonly("rate", &AcquisitionObject::Rate,
                             "The sample rate as an exact fractions.Fraction in Hz (float(rate) for Hz): the rate the "
                             "device actually runs at, 25000 for headstages and digital ports, 40 MHz over a whole "
                             "divider for the front-panel analog input.")
      .def("start", &AcquisitionObject::Start,
           "Starts the device's streams. A new run starts at row 0: what an earlier run left unread is dropped.")
      .def("stop", &AcquisitionObject::Stop, "Stops the device's streams; rows already received can still be read.")
      .def("close", &AcquisitionObject::Close,
           "Stops the acquisition if it runs and gives its channels back; it cannot be started or read "
           "afterwards, but its figures (channels, rate, lost, filled, first_timestamp, start_time) stay. "
           "Closing twice does nothing.")
      .def("read", &AcquisitionObject::Read, py::arg("rows"), py::arg("timeout") = py::none(), R"(
Returns the next `rows` rows as a new numpy array of shape (rows, len(channels)): int16, or
uint16 for digital ports. Row r holds sample r of every column; consecutive reads continue each
other. Every buffer is placed by its device time stamp: the rows of a lost datagram hold 0 and
are listed in `filled`.

Waits with the GIL released until the rows have arrived, at most `timeout` seconds (None: no
limit); when the time passes first, raises tavro.Error. Ctrl-C ends the wait within a fraction of
a second with KeyboardInterrupt. Either way the rows that had arrived are kept: the next read
returns them first.)")
      .def_property_readonly("first_timestamp", &AcquisitionObject::firstTimestamp,
                             "The device time stamp of row 0 of the first block (None before the first rows are read).")
      .def_property_readonly("start_time", &AcquisitionObject::StartTime,
                             "The host's UTC time (datetime) at which the data of row 0 arrived (None before the first rows are read).")
      .def_property_readonly("lost", &AcquisitionObject::Lost,
                             "Datagrams lost so far: those whose rows were filled with 0, in agreement with `filled` "
                             "once their rows are read.")
      .def_property_readonly("filled", &AcquisitionObject::Filled,
                             "(stream_id, first_row, rows) of every range filled with 0 in the rows read so far; rows "
                             "count from row 0 of the run.")
      .def("__enter__", [](std::shared_ptr<AcquisitionObject> self) {
        // An acquisition that already runs is not restarted, which would drop its carried rows.
        // Running raises on a closed one, so it cannot be entered again.
        if (!self->Running()) self->Start();
        return self;
      })
      .def("__exit__", [](AcquisitionObject& self, py::args) { self.Close(); })
      .def("__repr__", [](AcquisitionObject& self) {
        // Uses only the stored channel names, so it works after closing and does not wait for the
        // mutex.
        return "<tavro.Acquisition of " + std::to_string(self.channels().size()) + " channels>";
      });
}

}  // namespace tavropy
