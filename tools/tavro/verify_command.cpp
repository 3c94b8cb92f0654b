// tavro verify FILE [--json]: checks a recording made from tavro-sim against the simulator's
// documented sample function, sample for sample. Rows the sidecar lists as filled must hold the
// fill value 0; everything else must be the value the simulator sent for that stream and sample
// index, where row r of the file is stream index first_timestamp + r * ticks. A validity mask
// beside the file must mark exactly the rows that were not filled.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "sim/sample_function.h"
#include "commands.h"
#include "recording_description.h"
#include "recording_files.h"
#include "tool_failure.h"
#include "usage_error.h"
#include "validity_mask.h"

namespace tavrotool {
namespace {

// The most the file is read in at once; a row larger than this is read alone.
constexpr std::uint64_t kBytesPerRead = 1 << 20;

// One difference for the error text, of either sort: for a sample the two values are 16-bit
// samples, for a mask bit they are 0 or 1.
struct Mismatch {
  std::uint64_t row = 0;
  std::string what;  // the channel or the mask's stream
  std::uint32_t expected = 0;
  std::uint32_t found = 0;
};

// Gives a sidecar that cannot be parsed the same kind of failure as an unreadable file, with its
// path in the message.
RecordingDescription ReadDescription(const std::string& path) {
  std::string text = ReadSidecarText(path);
  try {
    return DescriptionFromJson(text);
  } catch (const SidecarError& e) {
    throw ToolFailure("cannot use the sidecar " + path + ": " + e.what());
  }
}

// The filled rows of one stream, in row order, walked along as the rows are read.
class FilledWalk {
 public:
  // Sorted here because Contains only moves forward and would miss a run listed out of order.
  explicit FilledWalk(std::vector<FilledRows> rows) : rows_(std::move(rows)) {
    std::sort(rows_.begin(), rows_.end(), [](const FilledRows& a, const FilledRows& b) { return a.first < b.first; });
  }
  // Rows must be asked in increasing order.
  bool Contains(std::uint64_t row) {
    while (next_ < rows_.size() && rows_[next_].first + rows_[next_].count <= row) ++next_;
    // The loop above has dropped the runs that end at or before `row`, so only the start is left
    // to test. A run with first 100 and count 50 covers rows 100 to 149; at row 150 it is passed
    // for good.
    return next_ < rows_.size() && row >= rows_[next_].first;
  }

 private:
  std::vector<FilledRows> rows_;
  // Never moves back, so a whole pass over the recording costs one step per run beyond the one
  // test per row.
  std::size_t next_ = 0;
};

// The value the simulator sent for this channel at this row of the file.
std::uint16_t Expected(const RecordingDescription& d, const RecordedChannel& channel, std::uint64_t row) {
  // Sample indices are 32 bits wide and wrap: with a first time stamp of 4294967290 and one tick
  // per sample, row 10 has index 4.
  std::uint32_t index = *d.firstTimestamp + static_cast<std::uint32_t>(row * d.ticksPerSample);
  if (channel.stream == tavrosim::kPanelAnalogStreamId) {
    // The time stamp is divided down to a frame number, and the input number, which counts from 1,
    // becomes an index from 0. RunVerify has already refused inputs outside 1 to 32.
    return tavrosim::PanelSample(index / tavrosim::kPanelFrameSamples, channel.input - 1);
  }
  return tavrosim::StreamSample(channel.stream, index);
}

// `count` × `size` bytes, or ToolFailure when that does not fit in 64 bits.
std::uint64_t Product(std::uint64_t count, std::uint64_t size, const std::string& sidecarPath) {
  // Dividing the limit tests for overflow without causing it. For rows of 128 bytes the largest
  // count accepted is 2^57 - 1, as 2^57 rows would need 2^64 bytes. A size of 0 skips the division
  // and gives 0.
  if (size != 0 && count > std::numeric_limits<std::uint64_t>::max() / size)
    throw ToolFailure("cannot use the sidecar " + sidecarPath + ": its " + std::to_string(count) +
                      " samples make a file larger than any disk");
  return count * size;
}

std::uint64_t SizeOf(std::ifstream& file) {
  file.seekg(0, std::ios::end);
  auto size = static_cast<std::uint64_t>(file.tellg());
  // Back to the start, since the caller reads rows from here on.
  file.seekg(0);
  return size;
}

// A file of the recording whose size must be `expected` bytes.
std::ifstream OpenSized(const std::string& path, const std::string& what, std::uint64_t expected, const std::string& why) {
  // Comes before the open, because opening a pipe could block and its size could not be found by
  // seeking.
  RefuseAllButRegularFiles(path, what);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ToolFailure("cannot read the " + what + " " + path + ": " + std::strerror(errno));
  std::uint64_t size = SizeOf(file);
  // The size must match exactly, so both a truncated file and one with trailing bytes are refused
  // before any row is compared.
  if (size != expected)
    throw ToolFailure(path + " holds " + std::to_string(size) + " bytes; " + why + " make " + std::to_string(expected));
  return file;
}

}  // namespace

static void DefineVerify(CommandOptions& options) {
  options.AddPositionals("FILE", "the recording's samples");
  options.AddValue("--sidecar", "PATH", "the recording's sidecar, in place of FILE.json");
  options.AddFlag("--json", "print the result as JSON");
}

// Reads data and mask in step, block by block, while one FilledWalk per stream says what each row
// should hold. Differences are counted through to the end, so the final message gives totals and
// not just the first error.
static int RunVerify(const CommandOptions& options, std::ostream& out) {
  if (options.positional().size() != 1) throw UsageError("verify needs exactly one recording FILE");
  const std::string path = options.positional()[0];
  const std::string sidecarPath = options.Value("--sidecar").value_or(path + ".json");
  RecordingDescription d = ReadDescription(sidecarPath);
  const std::size_t columns = d.channels.size();
  for (const RecordedChannel& c : d.channels) {
    if (c.stream == tavrosim::kPanelAnalogStreamId && (c.input < 1 || c.input > 32))
      throw ToolFailure("cannot use the sidecar " + sidecarPath + ": " + c.name + " has no front-panel input number");
  }
  // Two bytes per sample, so 64 channels make rows of 128 bytes.
  const std::uint64_t rowBytes = Product(columns, 2, sidecarPath);
  std::ifstream data = OpenSized(path, "recording", Product(d.samplesWritten, rowBytes, sidecarPath),
                                 "the sidecar's " + std::to_string(d.samplesWritten) + " samples of " +
                                     std::to_string(columns) + " channels");
  // Streams in the order of the sidecar's list, which is the order of the mask's bits.
  std::vector<std::size_t> streamOfColumn;
  for (const RecordedChannel& c : d.channels) {
    std::size_t s = 0;
    while (s < d.streams.size() && d.streams[s].stream != c.stream) ++s;
    // The added stream has no filled rows, so all its samples are compared. This must happen
    // before the walks and the mask's row size are set up, as both depend on the number of
    // streams.
    if (s == d.streams.size()) d.streams.push_back({c.stream, 0, 0, {}});  // a version 1 sidecar may omit it
    streamOfColumn.push_back(s);
  }
  std::vector<FilledWalk> filled;
  // Same order as d.streams, so one index serves the walk, the stream and its mask bit.
  for (const StreamRecord& s : d.streams) filled.emplace_back(s.filled);

  std::ifstream mask;
  // Rounded up to whole bytes: 8 streams take 1 byte per row, 9 take 2.
  const std::uint64_t maskRowBytes = MaskBytesPerRow(d.streams.size());
  if (d.maskFile) {
    // The sidecar names the mask without directories: it lies beside the data file.
    const std::size_t slash = path.find_last_of("/\\");
    // The slash is kept in the directory part; a path without one leaves the mask name relative to
    // the current directory.
    const std::string maskPath = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + *d.maskFile;
    mask = OpenSized(maskPath, "validity mask", Product(d.samplesWritten, maskRowBytes, sidecarPath),
                     std::to_string(d.samplesWritten) + " rows of " + std::to_string(d.streams.size()) + " streams");
  }

  std::uint64_t compared = 0, filledSamples = 0, mismatches = 0, maskRows = 0, maskMismatches = 0;
  std::vector<Mismatch> first;
  // Keeps the first five differences for the message; the counters go on beyond that.
  auto note = [&](std::uint64_t row, const std::string& what, std::uint32_t expected, std::uint32_t found) {
    if (first.size() < 5) first.push_back({row, what, expected, found});
  };
  // As many whole rows as fit in one read: 8192 for rows of 128 bytes. The inner maximum avoids
  // dividing by zero when there are no channels, the outer one keeps a very wide row from giving
  // 0, which would never advance.
  const std::uint64_t rowsPerRead = std::max<std::uint64_t>(1, kBytesPerRead / std::max<std::uint64_t>(1, rowBytes));
  std::vector<std::uint8_t> bytes(std::min(rowsPerRead, d.samplesWritten) * rowBytes);
  std::vector<std::uint8_t> maskBytes(d.maskFile ? std::min(rowsPerRead, d.samplesWritten) * maskRowBytes : 0);
  std::vector<bool> rowFilled(d.streams.size());
  for (std::uint64_t row = 0; row < d.samplesWritten;) {
    // The last block may be shorter: 20000 rows read 8192 at a time end with 3616.
    const std::uint64_t rows = std::min(rowsPerRead, d.samplesWritten - row);
    data.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(rows * rowBytes));
    if (!data) throw ToolFailure("cannot read the recording " + path);
    if (d.maskFile) {
      mask.read(reinterpret_cast<char*>(maskBytes.data()), static_cast<std::streamsize>(rows * maskRowBytes));
      if (!mask) throw ToolFailure("cannot read the validity mask of " + path);
    }
    for (std::uint64_t r = 0; r < rows; ++r) {
      // Asked once per row and stream, in increasing row order as the walk requires, then shared
      // by all columns of that stream.
      for (std::size_t s = 0; s < d.streams.size(); ++s) rowFilled[s] = filled[s].Contains(row + r);
      for (std::size_t c = 0; c < columns; ++c) {
        const std::uint8_t* p = bytes.data() + r * rowBytes + c * 2;
        // Assembled from little-endian bytes whatever the host's order: 0x34 followed by 0x12 is
        // 0x1234.
        auto found = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        // Stays 0 for a filled row, so the comparison below also catches a filled row that holds
        // something else.
        std::uint16_t expected = 0;
        if (rowFilled[streamOfColumn[c]]) {
          ++filledSamples;
        } else {
          expected = Expected(d, d.channels[c], row + r);
          ++compared;
        }
        if (found != expected) {
          ++mismatches;
          note(row + r, d.channels[c].name, expected, found);
        }
      }
      if (d.maskFile) {
        ++maskRows;
        for (std::size_t s = 0; s < d.streams.size(); ++s) {
          bool valid = MaskBit(maskBytes.data() + r * maskRowBytes, s);
          // A mask bit is right when it is the opposite of "filled"; equal values are the
          // contradiction.
          if (valid != rowFilled[s]) continue;
          ++maskMismatches;
          note(row + r, "mask bit of stream " + std::to_string(d.streams[s].stream), !rowFilled[s], valid);
        }
      }
    }
    row += rows;
  }

  // With no samples nothing is compared and the result is ok. An incomplete recording can also be
  // ok, as completeness is only reported.
  const bool ok = mismatches == 0 && maskMismatches == 0;
  if (options.Flag("--json")) {
    nlohmann::ordered_json result{{"file", path},     {"channels", columns}, {"samples", d.samplesWritten},
                                  {"compared", compared}, {"filled", filledSamples}, {"mask_rows", maskRows},
                                  {"mismatches", mismatches}, {"mask_mismatches", maskMismatches}, {"complete", d.complete}, {"ok", ok}};
    // Printed before the failure below is raised, so a script gets the counts even when the
    // command ends with status 1.
    out << result.dump(2) << "\n";
  } else if (ok) {
    out << path << ": " << columns << " channels x " << d.samplesWritten << " samples match the simulator's sample function ("
        << compared << " compared, " << filledSamples << " filled samples hold 0)\n";
    if (d.maskFile) out << path << ": the validity mask marks exactly the filled rows\n";
    if (!d.complete) out << path << ": the sidecar marks the recording incomplete (" << d.stoppedBy << ")\n";
  }
  if (!ok) {
    std::ostringstream text;
    // Each sample was counted as either compared or filled, so the sum is the number of samples
    // examined.
    text << path << ": " << mismatches << " of " << (compared + filledSamples)
         << " samples differ from the simulator's sample function";
    if (maskMismatches) text << "; " << maskMismatches << " validity mask bits contradict the filled rows";
    for (const Mismatch& m : first) {
      text << "\n  row " << m.row << ", " << m.what << ": expected " << m.expected << ", found " << m.found;
    }
    throw ToolFailure(text.str());
  }
  return 0;
}

const CommandDefinition kVerifyCommand{
    "verify",
    "tavro verify FILE [--sidecar PATH] [--json]\nChecks a recording made from tavro-sim, the device simulator, sample by sample.",
    "Every sample must be the value of the simulator's sample function (tools/sim/sample_function.h)\n"
    "for its stream and time stamp; rows the sidecar lists as filled must hold 0, and a validity\n"
    "mask, when the sidecar names one, must mark exactly the rows that were not filled. Sidecars of\n"
    "version 1 and 2 are read. The sidecar is FILE.json unless --sidecar names it (a recording of\n"
    "--out - whose samples were kept elsewhere); the mask lies beside FILE. Only regular files are\n"
    "read, and a sidecar of more than 4 MiB is refused. Status 1 lists the first rows that differ.\n",
    DefineVerify, RunVerify};

}  // namespace tavrotool
