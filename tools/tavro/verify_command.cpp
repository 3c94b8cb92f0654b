// tavro verify FILE [--json]: checks a recording made from tavro-sim against the simulator's
// documented sample function, sample for sample. Ranges the sidecar lists as filled must hold the
// fill value 0; everything else must be the value the simulator sent for that stream and sample
// index, where row r of the file is stream index first_timestamp + r * ticks.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "sim/sample_function.h"
#include "arguments.h"
#include "commands.h"
#include "recording_description.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

constexpr std::size_t kRowsPerRead = 4096;

struct Mismatch {
  std::uint64_t row = 0;
  std::size_t column = 0;
  std::uint16_t expected = 0;
  std::uint16_t found = 0;
};

RecordingDescription ReadDescription(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolFailure("cannot read the sidecar " + path);
  std::stringstream text;
  text << in.rdbuf();
  try {
    return DescriptionFromJson(JsonValue::Parse(text.str()));
  } catch (const JsonError& e) {
    throw ToolFailure(path + ": " + e.what());
  }
}

// The filled ranges of one column, in row order, walked along as the rows are read.
class FilledRows {
 public:
  FilledRows(const RecordingDescription& d, std::uint16_t stream) {
    for (const FilledRange& gap : d.gapsFilled) {
      if (gap.streamId == stream) ranges_.push_back(gap);
    }
    std::sort(ranges_.begin(), ranges_.end(),
              [](const FilledRange& a, const FilledRange& b) { return a.firstSample < b.firstSample; });
  }
  // Rows must be asked in increasing order.
  bool Contains(std::uint64_t row) {
    while (next_ < ranges_.size() && ranges_[next_].firstSample + ranges_[next_].sampleCount <= row) ++next_;
    return next_ < ranges_.size() && row >= ranges_[next_].firstSample;
  }

 private:
  std::vector<FilledRange> ranges_;
  std::size_t next_ = 0;
};

std::uint16_t Expected(const RecordingDescription& d, const RecordedChannel& channel, std::uint64_t row) {
  std::uint32_t index = *d.firstTimestamp + static_cast<std::uint32_t>(row * d.ticksPerSample);
  if (channel.stream == tavrosim::kPanelAnalogStreamId) {
    return tavrosim::PanelSample(index / tavrosim::kPanelFrameSamples, channel.input - 1);
  }
  return tavrosim::StreamSample(channel.stream, index);
}

}  // namespace

int RunVerify(const std::vector<std::string>& words, std::ostream& out) {
  Arguments arguments = ParseArguments(words, {}, {"--json"});
  if (arguments.positional.size() != 1) throw UsageError("verify needs exactly one recording FILE");
  const std::string path = arguments.positional[0];
  RecordingDescription d = ReadDescription(path + ".json");
  const std::size_t columns = d.channels.size();
  if (columns == 0) throw ToolFailure(path + ".json lists no channels");
  for (const RecordedChannel& c : d.channels) {
    if (c.stream == tavrosim::kPanelAnalogStreamId && (c.input < 1 || c.input > 32))
      throw ToolFailure(path + ".json: " + c.name + " has no front-panel input number");
  }

  std::ifstream data(path, std::ios::binary | std::ios::ate);
  if (!data) throw ToolFailure("cannot read the recording " + path);
  const std::uint64_t size = static_cast<std::uint64_t>(data.tellg());
  const std::uint64_t expectedSize = d.samplesWritten * columns * 2;
  if (size != expectedSize)
    throw ToolFailure(path + " holds " + std::to_string(size) + " bytes; the sidecar's " +
                      std::to_string(d.samplesWritten) + " samples of " + std::to_string(columns) +
                      " channels make " + std::to_string(expectedSize));
  if (d.samplesWritten > 0 && !d.firstTimestamp) throw ToolFailure(path + ".json has samples but no first_timestamp");
  data.seekg(0);

  std::vector<FilledRows> filledRows;
  for (const RecordedChannel& c : d.channels) filledRows.emplace_back(d, c.stream);
  std::uint64_t compared = 0, filled = 0, mismatches = 0;
  std::vector<Mismatch> first;
  std::vector<std::uint8_t> bytes(kRowsPerRead * columns * 2);
  for (std::uint64_t row = 0; row < d.samplesWritten;) {
    std::uint64_t rows = std::min<std::uint64_t>(kRowsPerRead, d.samplesWritten - row);
    data.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(rows * columns * 2));
    if (!data) throw ToolFailure("cannot read the recording " + path);
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < columns; ++c) {
        const std::uint8_t* p = bytes.data() + (r * columns + c) * 2;
        auto found = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        const RecordedChannel& channel = d.channels[c];
        std::uint16_t expected;
        if (filledRows[c].Contains(row + r)) {
          expected = 0;
          ++filled;
        } else {
          expected = Expected(d, channel, row + r);
          ++compared;
        }
        if (found != expected) {
          ++mismatches;
          if (first.size() < 5) first.push_back({row + r, c, expected, found});
        }
      }
    }
    row += rows;
  }

  const bool ok = mismatches == 0;
  if (arguments.Flag("--json")) {
    JsonValue result = JsonValue::Object();
    result.Set("file", path);
    result.Set("channels", static_cast<unsigned long long>(columns));
    result.Set("samples", d.samplesWritten);
    result.Set("compared", compared);
    result.Set("filled", filled);
    result.Set("mismatches", mismatches);
    result.Set("complete", d.complete);
    result.Set("ok", ok);
    out << result.Serialize() << "\n";
  } else if (ok) {
    out << path << ": " << columns << " channels x " << d.samplesWritten << " samples match the simulator's sample function ("
        << compared << " compared, " << filled << " filled samples hold 0)\n";
    if (!d.complete) out << path << ": the sidecar marks the recording incomplete (" << d.stoppedBy << ")\n";
  }
  if (!ok) {
    std::ostringstream text;
    text << path << ": " << mismatches << " of " << (compared + filled) << " samples differ from the simulator's sample function";
    for (const Mismatch& m : first) {
      text << "\n  row " << m.row << ", " << d.channels[m.column].name << ": expected " << m.expected << ", found " << m.found;
    }
    throw ToolFailure(text.str());
  }
  return 0;
}

}  // namespace tavrotool
