#pragma once
// What the sidecar FILE.json says about a recording FILE: where the samples came from, how the
// file is laid out, when its rows were taken and what went missing on the way. `record` writes it
// (once at the start, marked incomplete, and again at the end); `verify` and analysis scripts
// read it. Version 2 is written; version 1 (written before the device's metadata, the host times
// and the per-stream layout were added) is still read.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrotool {

constexpr int kSidecarVersion = 2;

// A sidecar that cannot be read: the text says which member is missing or wrong.
class SidecarError : public std::runtime_error {
 public:
  explicit SidecarError(const std::string& text) : std::runtime_error(text) {}
};

// One column of the file, in file order.
struct RecordedChannel {
  std::string name;              // "Headstage1/ai5", "PanelAnalogInput/ai7", "PanelDigitalIO/port2"
  std::uint16_t identifier = 0;  // the component's channel identifier
  std::uint16_t stream = 0;      // the stream that carries it (equal to the identifier)
  unsigned input = 0;            // within a front-panel analog frame: input 1 to 32; 0 otherwise
  friend bool operator==(const RecordedChannel&, const RecordedChannel&) = default;
};

// Rows first .. first + count - 1 of a stream that the device did not deliver: written as 0.
struct FilledRows {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  friend bool operator==(const FilledRows&, const FilledRows&) = default;
};

// One stream of the recording, in file order (a front-panel stream carries 32 columns).
struct StreamRecord {
  std::uint16_t stream = 0;
  std::uint64_t datagramsReceived = 0;
  std::uint64_t datagramsLost = 0;
  std::vector<FilledRows> filled;  // in row order
  friend bool operator==(const StreamRecord&, const StreamRecord&) = default;
};

// A headstage of the device at the time of the recording.
struct HeadstageRecord {
  std::string name;    // "Headstage1"
  std::string kind;    // "64-channel" or "microcontroller"
  std::string serial;  // four hexadecimal digits
  friend bool operator==(const HeadstageRecord&, const HeadstageRecord&) = default;
};

// Host time of row r: start_time + offsetSeconds + r / rate * (1 + driftPpm / 10^6), fitted to
// the arrival times of the recording's datagrams. The residuals say how far the arrivals
// scattered around the line.
struct TimeMap {
  double offsetSeconds = 0;
  double driftPpm = 0;
  double residualRmsSeconds = 0;
  double residualMaxSeconds = 0;
  std::uint64_t points = 0;  // datagrams the line was fitted to
  friend bool operator==(const TimeMap&, const TimeMap&) = default;
};

struct RecordingDescription {
  int version = kSidecarVersion;  // of the sidecar that was read
  std::string toolVersion;
  std::string dataFile;  // the data file's name, without directories; "-" for standard output
  std::optional<std::string> maskFile;
  std::string host;
  std::optional<std::string> hub;  // the hub ("tcp://...") the recording was read through, if any
  std::string deviceSerial;
  std::optional<unsigned> protocolVersion;
  std::vector<HeadstageRecord> headstages;
  std::string kind;  // "headstage", "panel-analog-input" or "panel-digital-io"
  std::uint32_t rateNumerator = 0;
  std::uint32_t rateDenominator = 1;
  std::uint32_t ticksPerSample = 1;  // time-stamp units per row
  std::string sampleType = "int16";  // "uint16" for the digital ports
  std::vector<RecordedChannel> channels;
  std::vector<StreamRecord> streams;
  std::uint64_t samplesRequested = 0;
  std::uint64_t samplesWritten = 0;
  std::optional<std::uint32_t> firstTimestamp;  // device time stamp of row 0
  std::optional<std::string> startTime;          // host UTC time at which row 0 arrived, ISO 8601
  std::optional<TimeMap> timeMap;
  std::uint64_t datagramsLost = 0;  // over all streams
  std::uint64_t samplesDropped = 0;
  std::uint64_t failedReceives = 0;  // datagrams lost on the way in (larger than a receive buffer, say)
  double seconds = 0;    // wall-clock time from start to stop
  bool complete = false;  // false while recording, and in a sidecar left by a recording that died
  std::string stoppedBy;  // "duration", "interrupt", "silence" or "error"
  std::string error;      // the failure's text

  double RateHz() const { return rateDenominator == 0 ? 0 : static_cast<double>(rateNumerator) / rateDenominator; }
  // The filled rows of a stream; empty when it lost nothing (or is not in the recording).
  const std::vector<FilledRows>& FilledOf(std::uint16_t stream) const;
};

// The sidecar as a JSON object with its members in documented order.
nlohmann::ordered_json ToJson(const RecordingDescription& description);
// Reads a sidecar of version 1 or 2. Raises SidecarError for malformed JSON, an unknown version,
// a member that is missing, of the wrong type or out of range, and for members that contradict
// each other (channel_count and the channel list, a stream without channels, filled rows beyond
// the samples written).
RecordingDescription DescriptionFromJson(const std::string& text);

}  // namespace tavrotool
