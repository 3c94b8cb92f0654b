#pragma once
// The recording of one kind of channels: one acquisition of the device, read block by block into
// its data file, described by its sidecar. `tavro record` runs one per kind, all in one session
// with the device, and reads them in turn on one thread (Step), each read waiting briefly.
//
// The recording's clock starts when its first datagram arrives (not when it was started: the
// start exchanges with the device may take seconds). It ends when every stream has delivered the
// rows asked for (a recording of a given length), on a stop request (Ctrl-C, SIGTERM), when the
// device is lost (nothing at all arrives for 5 s: the SDK's tavro::DeviceLost), or on a failure. Rows that come late are waited for: a
// device that pauses and goes on is recorded whole. Only a stream that lags behind the others is
// filled up to the end, once the requested time and kOvertime have passed and another stream has
// reached it. Whatever ends it, the file holds whole rows and the sidecar written last says
// exactly how many, and what they are.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavro/acquisition.h"

#include "console.h"
#include "record_options.h"
#include "recording_description.h"
#include "sample_file.h"
#include "time_map_fit.h"

namespace tavrotool {

class KindRecording {
 public:
  static constexpr std::chrono::seconds kOvertime{2};

  // `description` holds what the device said about itself; the acquisition's layout is added.
  // Without `seconds` the recording runs until it is asked to stop.
  KindRecording(tavro::Acquisition& acquisition, const KindRecordingFiles& files, RecordingDescription description,
                std::optional<double> seconds);
  KindRecording(const KindRecording&) = delete;
  KindRecording& operator=(const KindRecording&) = delete;

  // Opens the data file (replacing what was there) and writes the first sidecar, marked
  // incomplete.
  void Begin();
  // Starts the acquisition. Step reads once (waiting up to `wait` for data) and returns whether
  // the recording goes on; once it ends (or a stop is requested) the acquisition is stopped.
  // Neither raises: a failure ends the recording and is kept in failure(). A block's arrival is
  // taken when its acquisition reads it, so with several kinds each read waits only briefly.
  void Start();
  bool Step(StopRequest stop, std::chrono::milliseconds wait);
  // Ends a recording that still runs as failed, for `why`.
  void Abandon(const std::string& why) {
    if (active_) Stop("error", why);
  }
  // Closes the data file (cut to its whole rows), writes the mask and the last sidecar. Raises
  // ToolFailure when the sidecar cannot be written; every other failure is kept in failure().
  void Finish();

  const RecordingDescription& description() const { return d_; }
  const KindRecordingFiles& files() const { return files_; }
  std::uint64_t rowsWritten() const { return d_.samplesWritten; }
  // What ended the recording early, or silent streams; empty when all went well.
  const std::string& failure() const { return failure_; }
  // "Headstage1/ai1 (stream 320): 1488 rows filled, 2 datagrams lost", one per stream that lost data.
  std::vector<std::string> FilledSummary() const;

 private:
  bool ReadOnce(std::chrono::milliseconds wait);
  // Whether every stream is behind `row` though one of them has reached it.
  bool SomeStreamReached(std::uint64_t row) const;
  void Stop(const std::string& stoppedBy, const std::string& failure);
  void WriteBlock(const tavro::Block& block);
  // Keeps the first `rows` rows of `block` in the description.
  void Record(const tavro::Block& block, std::uint64_t rows);
  // The description of only the first `rows` rows, the file's length once a write failed.
  void KeepRows(std::uint64_t rows);
  void Describe();
  void Fail(const std::string& text);
  // "Headstage1/ai2 (stream 322)", "PanelAnalogInput (stream 6400)".
  std::string StreamName(std::uint16_t stream) const;

  tavro::Acquisition& acquisition_;
  KindRecordingFiles files_;
  RecordingDescription d_;
  std::optional<std::uint64_t> rowsWanted_;
  std::optional<SampleFile> file_;
  SidecarFile sidecar_;
  std::vector<std::int16_t> block_;
  TimeMapFit timeMap_;
  bool active_ = false;
  bool filledToEnd_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // from the first datagram on
  std::string failure_;
  std::chrono::steady_clock::time_point begun_;
};

// The sidecar's "stopped_by" for a stop request.
const char* StoppedByText(StopRequest request);

}  // namespace tavrotool
