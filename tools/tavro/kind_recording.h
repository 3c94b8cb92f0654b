#pragma once
// The recording of one kind of channels: one acquisition of the device, read block by block into
// its data file, described by its sidecar. `tavro record` runs one per kind, all in one session
// with the device, and reads them in turn on one thread (Step), each read waiting briefly.
//
// The recording's clock starts when its first datagram arrives (not when it was started: the
// start exchanges with the device may take seconds). It ends when every stream has delivered the
// rows asked for, on a stop request (Ctrl-C), when nothing at all arrives for kSilence, or on a
// failure; a stream that lags behind is filled up to the end once the requested time and
// kOvertime have passed. Whatever ends it, the file holds whole rows and the sidecar says what
// they are.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavro/acquisition.h"

#include "record_options.h"
#include "recording_description.h"
#include "sample_file.h"
#include "time_map_fit.h"

namespace tavrotool {

class KindRecording {
 public:
  static constexpr std::chrono::seconds kSilence{5};
  static constexpr std::chrono::seconds kOvertime{2};

  // `description` holds what the device said about itself; the acquisition's layout is added.
  KindRecording(tavro::Acquisition& acquisition, const KindRecordingFiles& files, RecordingDescription description,
                double seconds);
  KindRecording(const KindRecording&) = delete;
  KindRecording& operator=(const KindRecording&) = delete;

  // Opens the data file (replacing what was there) and writes the sidecar marked incomplete.
  void Begin();
  // Starts the acquisition. Step reads once (waiting up to `wait` for data) and returns whether
  // the recording goes on; once it ends (or `stopRequested`) the acquisition is stopped. Neither
  // raises: a failure ends the recording and is kept in failure(). A block's arrival is taken
  // when its acquisition reads it, so with several kinds each read waits only briefly.
  void Start();
  bool Step(bool stopRequested, std::chrono::milliseconds wait);
  // Closes the data file, writes the mask and the final sidecar. Raises ToolFailure when a file
  // cannot be written (the sidecar then says so, if it can be written at all).
  void Finish();

  const RecordingDescription& description() const { return d_; }
  const KindRecordingFiles& files() const { return files_; }
  std::uint64_t rowsWritten() const { return d_.samplesWritten; }
  std::uint64_t rowsWanted() const { return d_.samplesRequested; }
  // What ended the recording early, or silent streams; empty when all went well.
  const std::string& failure() const { return failure_; }
  bool interrupted() const { return d_.stoppedBy == "interrupt"; }
  // "Headstage1/ai1 (stream 320): 1488 rows filled, 2 datagrams lost", one per stream that lost data.
  std::vector<std::string> FilledSummary() const;

 private:
  bool ReadOnce(std::chrono::milliseconds wait);
  void Stop(const std::string& stoppedBy, const std::string& failure);
  void WriteBlock(const tavro::Block& block);
  void Describe();
  void Fail(const std::string& text);
  // "Headstage1/ai2 (stream 322)", "PanelAnalogInput (stream 6400)".
  std::string StreamName(std::uint16_t stream) const;

  tavro::Acquisition& acquisition_;
  KindRecordingFiles files_;
  RecordingDescription d_;
  std::optional<SampleFile> file_;
  std::vector<std::int16_t> block_;
  TimeMapFit timeMap_;
  bool active_ = false;
  bool filledToEnd_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // from the first datagram on
  std::chrono::steady_clock::time_point lastData_;
  std::string failure_;
  std::string fileFailure_;
  std::chrono::steady_clock::time_point begun_;
};

}  // namespace tavrotool
