#pragma once
// What the sidecar file FILE.json says about a recording FILE: where the samples came from, how
// the file is laid out, and what went missing on the way. `record` writes it (once at the start,
// marked incomplete, and again at the end); `verify` and analysis scripts read it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_value.h"

namespace tavrotool {

// One column of the file, in file order.
struct RecordedChannel {
  std::string name;             // "Headstage1/ai5", "PanelAnalogInput/ai7", "PanelDigitalIO/port2"
  std::uint16_t identifier = 0;  // the component's channel identifier
  std::uint16_t stream = 0;     // the stream that carries it (equal to the identifier)
  unsigned input = 0;           // within a front-panel analog frame: input 1 to 32; 0 otherwise
};

// `sampleCount` rows of one stream, from row `firstSample` on, that the device did not deliver.
struct FilledRange {
  std::uint16_t streamId = 0;
  std::uint64_t firstSample = 0;
  std::uint64_t sampleCount = 0;
  friend bool operator==(const FilledRange&, const FilledRange&) = default;
};

struct StreamLoss {
  std::uint16_t stream = 0;
  std::uint64_t datagramsLost = 0;  // datagrams whose samples were filled
  std::uint64_t buffers = 0;        // buffers received
};

struct RecordingDescription {
  std::string dataFile;  // the data file's name, without directories
  std::string host;
  std::string deviceSerial;
  std::string kind;  // "headstage", "panel-analog-input" or "panel-digital-io"
  std::uint32_t rateNumerator = 0;
  std::uint32_t rateDenominator = 1;
  std::uint32_t ticksPerSample = 1;  // time-stamp units per row
  std::string sampleType = "int16";  // "uint16" when the device marks the samples unsigned
  std::vector<RecordedChannel> channels;
  std::uint64_t samplesRequested = 0;
  std::uint64_t samplesWritten = 0;
  std::optional<std::uint32_t> firstTimestamp;  // time stamp of row 0
  std::uint64_t datagramsLost = 0;              // the sum of the streams' counts
  std::vector<StreamLoss> streams;
  std::vector<FilledRange> gapsFilled;
  std::uint64_t samplesDropped = 0;
  double seconds = 0;       // wall-clock time from start to stop
  bool complete = false;     // false while recording, and in a sidecar left by a recording that died
  std::string stoppedBy;     // "duration", "interrupt", "silence" or "error"
  std::string error;         // the failure's text when stoppedBy is "error" or "silence"

  double RateHz() const { return rateDenominator == 0 ? 0 : static_cast<double>(rateNumerator) / rateDenominator; }
};

JsonValue ToJson(const RecordingDescription& description);
// Raises JsonError for a member that is missing or has the wrong type.
RecordingDescription DescriptionFromJson(const JsonValue& json);

}  // namespace tavrotool
