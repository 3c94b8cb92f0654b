/*
 * Runs one acquisition from its start to its last sidecar: rows are read in blocks, written to the
 * data file and accounted for in d_, which becomes the sidecar's text. The calls go Begin, Start,
 * Step until it returns false, then Finish; Begin opens the file that the later ones write and
 * close. A failed read or write ends in Stop, which keeps its text in failure_, and Finish can
 * still describe what the file holds. The row count d_.samplesWritten decides how much to read
 * next, where the file is cut and which filled ranges remain.
 */
#include "kind_recording.h"

#include <algorithm>
#include <cmath>

#include "tavro/error.h"

#include "tool_failure.h"
#include "validity_mask.h"

namespace tavrotool {
namespace {

using Clock = std::chrono::steady_clock;

// Rows read at most in one go.
constexpr std::uint64_t kRowsPerRead = 4096;

const char* KindText(tavro::AcquisitionKind kind) {
  switch (kind) {
    case tavro::AcquisitionKind::Headstage: return "headstage";
    case tavro::AcquisitionKind::PanelAnalogInput: return "panel-analog-input";
    case tavro::AcquisitionKind::PanelDigitalIO: return "panel-digital-io";
  }
  return "";
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t Microseconds(tavro::HostTime time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

std::string SidecarText(const RecordingDescription& d) { return ToJson(d).dump(2) + "\n"; }

}  // namespace

const char* StoppedByText(StopRequest request) {
  switch (request) {
    case StopRequest::Interrupt: return "interrupt";
    case StopRequest::Terminate: return "terminate";
    case StopRequest::None: break;
  }
  return "";
}

// Copies the acquisition's layout into the description. The streams keep the acquisition's order,
// because Describe uses one index for both; names.at throws if there are fewer names than columns.
KindRecording::KindRecording(tavro::Acquisition& acquisition, const KindRecordingFiles& files,
                             RecordingDescription description, std::optional<double> seconds)
    : acquisition_(acquisition), files_(files), d_(std::move(description)), sidecar_(files.sidecar) {
  d_.dataFile = files.data == "-" ? "-" : BaseName(files.data);
  if (files.mask) d_.maskFile = BaseName(*files.mask);
  d_.kind = KindText(acquisition.kind());
  d_.sampleType = acquisition.sampleType() == tavro::SampleType::UInt16 ? "uint16" : "int16";
  tavro::Rate rate = acquisition.rate();
  d_.rateNumerator = rate.numerator;
  d_.rateDenominator = rate.denominator;
  // The front panel's time stamps count every sample of its 32-input frames.
  d_.ticksPerSample = acquisition.kind() == tavro::AcquisitionKind::PanelAnalogInput ? 32 : 1;
  const std::vector<std::string>& names = acquisition.channelNames();
  std::size_t column = 0;
  for (const tavro::StreamLayout& stream : acquisition.streams()) {
    for (unsigned c = 0; c < stream.columns; ++c, ++column)
      d_.channels.push_back({names.at(column), stream.id, stream.id, stream.columns > 1 ? c + 1 : 0});
    d_.streams.push_back({stream.id, 0, 0, {}});
  }
  // At least one row is asked for, however short the time: 0.5 s at 2000 Hz gives 1000 rows, while
  // 0.0001 s rounds to 0 and becomes 1.
  if (seconds) rowsWanted_ = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(*seconds * rate.hertz())));
  d_.samplesRequested = rowsWanted_.value_or(0);
  d_.stoppedBy = "recording";
  block_.resize(kRowsPerRead * acquisition.columns());
}

void KindRecording::Begin() {
  file_.emplace(files_.data);
  sidecar_.WriteFirst(SidecarText(d_));
}

void KindRecording::Fail(const std::string& text) { failure_ = failure_.empty() ? text : failure_ + "; " + text; }

void KindRecording::Start() {
  begun_ = Clock::now();
  try {
    acquisition_.Start();
    // The outcome assumed from here on. Stop leaves it when given an empty stoppedBy, which is how
    // a recording that reached its length ends.
    d_.stoppedBy = "duration";
    active_ = true;
  } catch (const tavro::Error& e) {
    Stop("error", std::string("cannot start the recording: ") + e.what());
  }
}

bool KindRecording::Step(StopRequest stop, std::chrono::milliseconds wait) {
  if (!active_) return false;
  try {
    if (stop != StopRequest::None) {
      Stop(StoppedByText(stop), "");
    } else if (!ReadOnce(wait)) {
      Stop("", "");
    }
  } catch (const tavro::DeviceLost& e) {
    Stop("error", e.what());  // its text names the device and the silence
  } catch (const tavro::Error& e) {
    Stop("error", std::string("reading data: ") + e.what());
  } catch (const std::exception& e) {
    Stop("error", e.what());
  }
  return active_;
}

void KindRecording::Stop(const std::string& stoppedBy, const std::string& failure) {
  if (!stoppedBy.empty()) d_.stoppedBy = stoppedBy;
  if (!failure.empty()) Fail(failure);
  active_ = false;
  try {
    if (acquisition_.running()) acquisition_.Stop();
  } catch (const tavro::Error& e) {
    Fail(std::string("cannot stop the recording: ") + e.what());
  }
  d_.seconds = std::chrono::duration<double>(Clock::now() - begun_).count();
}

// Rows filled in count like delivered ones. With streams at 900 and 1000 rows, row 1000 is
// reached; with both at 900 it is not.
bool KindRecording::SomeStreamReached(std::uint64_t row) const {
  for (std::size_t i = 0; i < d_.streams.size(); ++i) {
    tavro::StreamStatus status = acquisition_.Status(i);
    if (status.rowsDelivered + status.rowsFilled >= row) return true;
  }
  return false;
}

bool KindRecording::ReadOnce(std::chrono::milliseconds wait) {
  if (rowsWanted_ && d_.samplesWritten >= *rowsWanted_) return false;
  // The last read is cut to what is still wanted: with full blocks, 10000 rows are read as 4096,
  // 4096 and 1808. The check above keeps the subtraction from wrapping below zero.
  const std::uint64_t rows = rowsWanted_ ? std::min(kRowsPerRead, *rowsWanted_ - d_.samplesWritten) : kRowsPerRead;
  tavro::Block block = acquisition_.Read(std::span<std::int16_t>(block_), rows, wait);
  const Clock::time_point now = Clock::now();
  if (rowsWanted_ && !deadline_) {
    if (std::optional<tavro::HostTime> first = acquisition_.FirstArrival()) {
      // The recording's time began when its first datagram arrived.
      const auto duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*rowsWanted_ / d_.RateHz()));
      // The first arrival is a system clock time, so its age is measured on that clock and taken
      // off the steady `now`. If it came 30 ms ago and 10 s are wanted, the deadline lies 11.97 s
      // ahead.
      deadline_ = now - std::chrono::duration_cast<Clock::duration>(std::chrono::system_clock::now() - *first) + duration + kOvertime;
    }
  }
  // A device that sends nothing for 5 s ends the reads with tavro::DeviceLost (Step).
  if (block.rows > 0) WriteBlock(block);
  // Streams that fell behind the others are filled up to the requested length; while every
  // stream is behind, the device is late (it paused) and its rows are still coming.
  if (deadline_ && now >= *deadline_ && !filledToEnd_ && SomeStreamReached(*rowsWanted_)) {
    acquisition_.FillTo(*rowsWanted_);
    filledToEnd_ = true;
  }
  return !rowsWanted_ || d_.samplesWritten < *rowsWanted_;
}

void KindRecording::WriteBlock(const tavro::Block& block) {
  const std::size_t columns = acquisition_.columns();
  try {
    file_->Write(block_, block.rows * columns);  // block_ is a buffer for the next read now
  } catch (const ToolFailure&) {
    // An earlier write failed: the rows that reached the file whole stay part of the recording.
    KeepRows(file_->samplesWritten() / columns);
    throw;
  }
  Record(block, block.rows);
}

void KindRecording::Record(const tavro::Block& block, std::uint64_t rows) {
  if (rows == 0) return;
  if (d_.samplesWritten == 0) d_.firstTimestamp = block.timestamp;
  timeMap_.Add(block.firstRow, Microseconds(block.arrival));
  const std::uint64_t end = block.firstRow + rows;
  // Ranges are clipped to this block's end and joined when they touch. A gap over rows 4000 to
  // 4199, met in two blocks of which the second begins at row 4096, is added as 96 and then 104
  // rows and kept as one entry of 200.
  for (const tavro::FilledRange& range : block.filled) {
    if (range.firstRow >= end) continue;
    const std::uint64_t count = std::min(range.rows, end - range.firstRow);
    std::vector<FilledRows>& filled = d_.streams[range.stream].filled;
    if (!filled.empty() && filled.back().first + filled.back().count == range.firstRow) {
      filled.back().count += count;
    } else {
      filled.push_back({range.firstRow, count});
    }
  }
  d_.samplesWritten += rows;
}

// Can only shorten. It relies on the ranges of a stream being in ascending order, so that only the
// last one left can cross the new end: with 1000 rows kept, a range of 200 from row 900 shrinks to
// 100, and one from row 1000 goes.
void KindRecording::KeepRows(std::uint64_t rows) {
  if (rows >= d_.samplesWritten) return;
  d_.samplesWritten = rows;
  for (StreamRecord& s : d_.streams) {
    std::erase_if(s.filled, [&](const FilledRows& f) { return f.first >= rows; });
    if (!s.filled.empty()) s.filled.back().count = std::min(s.filled.back().count, rows - s.filled.back().first);
  }
}

void KindRecording::Describe() {
  d_.datagramsLost = 0;
  d_.samplesDropped = 0;
  std::uint64_t rowsPerDatagram = 0;
  std::vector<std::string> silent;
  for (std::size_t i = 0; i < d_.streams.size(); ++i) {
    tavro::StreamStatus status = acquisition_.Status(i);
    d_.streams[i].datagramsReceived = status.buffers;
    d_.streams[i].datagramsLost = status.datagramsLost;
    d_.datagramsLost += status.datagramsLost;
    d_.samplesDropped += status.rowsDropped;
    if (status.buffers > 0) {
      std::uint64_t rows = status.rowsDelivered / status.buffers;
      rowsPerDatagram = rowsPerDatagram == 0 ? rows : std::min(rowsPerDatagram, rows);
    } else {
      silent.push_back(StreamName(d_.streams[i].stream));
    }
  }
  d_.failedReceives = acquisition_.FailedReceives();
  d_.startTime = timeMap_.StartTime();
  d_.timeMap = timeMap_.Fit(d_.RateHz(), rowsPerDatagram);
  // A recording stopped on request may be too short for every stream to have sent something, so
  // silence is no failure then.
  if (!silent.empty() && d_.stoppedBy != "interrupt" && d_.stoppedBy != "terminate") {
    std::string text = silent.size() == 1 ? "a stream delivered nothing: " : "streams delivered nothing: ";
    for (std::size_t i = 0; i < silent.size(); ++i) text += (i ? ", " : "") + silent[i];
    Fail(text);
  }
}

std::string KindRecording::StreamName(std::uint16_t stream) const {
  for (const RecordedChannel& c : d_.channels) {
    if (c.stream == stream) return (c.input ? "PanelAnalogInput" : c.name) + " (stream " + std::to_string(stream) + ")";
  }
  return "stream " + std::to_string(stream);
}

// The file is closed, then cut, and only then is the mask made, since it is drawn from the
// description that KeepRows has just brought in line with the cut file. The sidecar comes last so
// that it can report how those steps went.
void KindRecording::Finish() {
  Describe();
  const std::size_t columns = acquisition_.columns();
  // A failed step marks the recording as an error but lets the next ones run. The search keeps out
  // a text that failure_ already holds, such as a write error raised again on closing.
  auto fileStep = [&](auto step) {
    try {
      step();
    } catch (const ToolFailure& e) {
      d_.stoppedBy = "error";
      if (failure_.find(e.what()) == std::string::npos) Fail(e.what());
    }
  };
  fileStep([&] { file_->Close(); });
  // A write cut short may have left part of a row; the file keeps its whole rows only.
  fileStep([&] { KeepRows(file_->CutTo(d_.samplesWritten * columns) / columns); });
  if (files_.mask) {
    fileStep([&] {
      try {
        WriteValidityMask(*files_.mask, d_);
      } catch (const ToolFailure&) {
        std::remove(files_.mask->c_str());  // the sidecar names no mask that is not whole
        d_.maskFile.reset();
        throw;
      }
    });
  }
  d_.complete = d_.stoppedBy != "error";
  d_.error = failure_;
  // Outside fileStep, so a failure here reaches the caller.
  sidecar_.WriteLast(SidecarText(d_));
}

std::vector<std::string> KindRecording::FilledSummary() const {
  std::vector<std::string> lines;
  for (const StreamRecord& s : d_.streams) {
    std::uint64_t rows = 0;
    for (const FilledRows& f : s.filled) rows += f.count;
    if (rows == 0) continue;
    lines.push_back(StreamName(s.stream) + ": " + std::to_string(rows) + " rows filled, " +
                    std::to_string(s.datagramsLost) + " datagrams lost");
  }
  return lines;
}

}  // namespace tavrotool
