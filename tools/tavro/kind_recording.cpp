/*
 * Runs one acquisition from set-up to the final sidecar: rows go from the acquisition into one
 * reused buffer and from there into the data file, while d_ gathers what the sidecar will say. The
 * calls belong in the order Begin, Start, Step until it returns false, then Finish, because Begin
 * opens the file that Step writes and Finish closes. An error while starting or reading becomes a
 * stop with a kept text, so several recordings can take turns in one loop and one that fails does
 * not end the others.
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

// The sidecar names its companion files without their directory. Both separators count on every
// platform, so "runs/a\take.bin" gives "take.bin", and a path without a separator comes back
// whole.
std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t Microseconds(tavro::HostTime time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

}  // namespace

// Fills the description with all that is known before data arrives. The acquisition is held by
// reference and must outlive this object, and its rate must be final by now, since the row count
// is derived from it here.
KindRecording::KindRecording(tavro::Acquisition& acquisition, const KindRecordingFiles& files,
                             RecordingDescription description, double seconds)
    : acquisition_(acquisition), files_(files), d_(std::move(description)) {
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
    // The column index runs on across the streams, so the channel names must come in stream order,
    // and at() raises if there are fewer names than columns. The input number counts from 1 in a
    // stream of several columns and is 0 for a stream that is a single channel.
    for (unsigned c = 0; c < stream.columns; ++c, ++column)
      d_.channels.push_back({names.at(column), stream.id, stream.id, stream.columns > 1 ? c + 1 : 0});
    d_.streams.push_back({stream.id, 0, 0, {}});
  }
  // Rounded to whole rows and never below one: 2 s at 25000 Hz gives 50000 rows, while 0.00001 s
  // gives 0.25, which rounds to 0 and becomes 1.
  d_.samplesRequested = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(seconds * rate.hertz())));
  // This is the value in the sidecar that Begin writes; a successful Start replaces it.
  d_.stoppedBy = "recording";
  block_.resize(kRowsPerRead * acquisition.columns());
}

void KindRecording::Begin() {
  file_.emplace(files_.data);
  ReplaceFileContents(files_.sidecar, ToJson(d_).dump(2) + "\n");
}

// Keeps the first failure only, since later ones, such as an error while stopping, tend to follow
// from it.
void KindRecording::Fail(const std::string& text) {
  if (failure_.empty()) failure_ = text;
}

void KindRecording::Start() {
  // Both are set before the start is tried, because Stop measures the elapsed time from begun_
  // even when the start fails, and the silence check needs a lastData_ before any block has come.
  begun_ = lastData_ = Clock::now();
  try {
    acquisition_.Start();
    // Assumes the normal ending; Stop overwrites it only when it is given another reason.
    d_.stoppedBy = "duration";
    active_ = true;
  } catch (const tavro::Error& e) {
    Stop("error", std::string("cannot start the recording: ") + e.what());
  }
}

bool KindRecording::Step(bool stopRequested, std::chrono::milliseconds wait) {
  if (!active_) return false;
  try {
    if (stopRequested) {
      Stop("interrupt", "");
    } else if (!ReadOnce(wait)) {
      Stop("", "");
    }
  } catch (const tavro::Error& e) {
    Stop("error", std::string("reading data: ") + e.what());
  } catch (const std::exception& e) {
    Stop("error", e.what());
  }
  return active_;
}

// An empty argument leaves the stored reason or failure as it is. That allows a second call: after
// silence ReadOnce has already stopped the recording, and Step then calls Stop("", "") without
// losing the reason.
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

// Returns whether more rows are wanted. One call makes at most one read, then checks for silence
// and for the deadline.
bool KindRecording::ReadOnce(std::chrono::milliseconds wait) {
  const std::uint64_t wanted = d_.samplesRequested;
  if (d_.samplesWritten >= wanted) return false;
  // The last read is cut to what is missing: with 250000 rows wanted and 249856 written it asks
  // for 144, so the file never grows past the requested length.
  tavro::Block block = acquisition_.Read(std::span<std::int16_t>(block_), std::min(kRowsPerRead, wanted - d_.samplesWritten), wait);
  const Clock::time_point now = Clock::now();
  if (!deadline_) {
    if (std::optional<tavro::HostTime> first = acquisition_.FirstArrival()) {
      // The recording's time began when its first datagram arrived.
      const auto duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wanted / d_.RateHz()));
      // The first arrival is a system clock time while the deadline is on the steady clock, so its
      // age is carried over. If it came 40 ms ago and 10 s are wanted, the deadline is now - 0.04
      // s + 10 s + 2 s.
      deadline_ = now - std::chrono::duration_cast<Clock::duration>(std::chrono::system_clock::now() - *first) + duration + kOvertime;
    }
  }
  if (block.rows > 0) {
    lastData_ = now;
    WriteBlock(block);
  } else if (now - lastData_ >= kSilence) {
    Stop("silence", "no data from the device for " + std::to_string(kSilence.count()) + " s");
    return false;
  }
  if (deadline_ && now >= *deadline_ && !filledToEnd_) {
    // The streams that fell behind are filled up to the requested length.
    acquisition_.FillTo(wanted);
    filledToEnd_ = true;
  }
  return d_.samplesWritten < wanted;
}

// The file is written first and the bookkeeping follows, so a failed write leaves samplesWritten
// at the rows of the blocks written before it.
void KindRecording::WriteBlock(const tavro::Block& block) {
  try {
    file_->Write(block_.data(), block.rows * acquisition_.columns());
  } catch (const ToolFailure& e) {
    fileFailure_ = e.what();  // the data file is not whole: the sidecar says so
    throw;
  }
  if (d_.samplesWritten == 0) d_.firstTimestamp = block.timestamp;
  timeMap_.Add(block.firstRow, Microseconds(block.arrival));
  for (const tavro::FilledRange& range : block.filled) {
    std::vector<FilledRows>& filled = d_.streams[range.stream].filled;
    // A gap that continues in the next block is joined to the previous range: 100 rows from row
    // 500 followed by 50 from row 600 become one range of 150 from row 500.
    if (!filled.empty() && filled.back().first + filled.back().count == range.firstRow) {
      filled.back().count += range.rows;
    } else {
      filled.push_back({range.firstRow, range.rows});
    }
  }
  d_.samplesWritten += block.rows;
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
      // Rows per buffer, rounded down, with 0 meaning no value yet. The smallest over the streams
      // is used: 1000 rows in 10 buffers and 640 in 10 give 64.
      std::uint64_t rows = status.rowsDelivered / status.buffers;
      rowsPerDatagram = rowsPerDatagram == 0 ? rows : std::min(rowsPerDatagram, rows);
    } else {
      silent.push_back(StreamName(d_.streams[i].stream));
    }
  }
  d_.failedReceives = acquisition_.FailedReceives();
  d_.startTime = timeMap_.StartTime();
  d_.timeMap = timeMap_.Fit(d_.RateHz(), rowsPerDatagram);
  // After an interrupt a stream may simply not have had time to deliver, so silence is then no
  // failure. Otherwise the text is added to an earlier failure instead of being dropped by Fail.
  if (!silent.empty() && d_.stoppedBy != "interrupt") {
    std::string text = silent.size() == 1 ? "a stream delivered nothing: " : "streams delivered nothing: ";
    for (std::size_t i = 0; i < silent.size(); ++i) text += (i ? ", " : "") + silent[i];
    failure_ = failure_.empty() ? text : failure_ + "; " + text;
  }
}

std::string KindRecording::StreamName(std::uint16_t stream) const {
  for (const RecordedChannel& c : d_.channels) {
    if (c.stream == stream) return (c.input ? "PanelAnalogInput" : c.name) + " (stream " + std::to_string(stream) + ")";
  }
  return "stream " + std::to_string(stream);
}

// Needs Begin to have opened the file. The mask is written only when all data writes and the close
// succeeded, and the sidecar comes last so that its complete and error fields cover those steps
// too.
void KindRecording::Finish() {
  Describe();
  std::string fileFailure = fileFailure_;
  try {
    file_->Close();
    if (files_.mask && fileFailure.empty()) WriteValidityMask(*files_.mask, d_);
  } catch (const std::exception& e) {
    if (fileFailure.empty()) fileFailure = e.what();
  }
  d_.complete = fileFailure.empty();
  d_.error = failure_.empty() ? fileFailure : failure_;
  ReplaceFileContents(files_.sidecar, ToJson(d_).dump(2) + "\n");
  // A failed write is already the recording's failure; otherwise a failed close is reported here.
  if (!fileFailure.empty() && failure_.empty()) throw ToolFailure(fileFailure);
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
