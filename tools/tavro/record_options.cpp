#include "record_options.h"

#include <cmath>

#include "usage_error.h"

namespace tavrotool {

// A week: far beyond any real recording, small enough that a slip of the finger is caught.
constexpr double kLongestRecording = 7 * 24 * 3600.0;

void DefineRecordOptions(CommandOptions& options) {
  options.AddPositionals("HOST CHANNELS", "the device, then the channels to record");
  options.AddValue("--seconds", "N", "how long to record, in seconds (decimal, such as 10 or 2.5)");
  options.AddValue("--out", "FILE", "the file to record into; - writes the samples to standard output");
  options.AddValue("--sidecar", "FILE", "the sidecar's file in place of FILE.json (required with --out -)");
  options.AddFlag("--force", "replace FILE and its sidecar when they exist");
  options.AddFlag("--mask", "also write FILE.mask, one validity bit per row and stream");
  options.AddValue("--rate", "HZ", std::string("front-panel analog input rate, ") + kPanelRateRange);
  options.AddFlag("--json", "print the summary as JSON");
  options.AddFlag("--quiet", "no progress line");
}

bool PanelRateInRange(double hz) {
  double divider = std::floor(40000000.0 / hz + 0.5);
  return divider >= 543 && divider <= 65536;
}

RecordOptions ReadRecordOptions(const CommandOptions& arguments) {
  const std::vector<std::string>& words = arguments.positional();
  if (words.empty()) throw UsageError("record needs a HOST and the CHANNELS to record");
  RecordOptions options;
  options.host = words[0];
  options.selection = ParseChannelSelection({words.begin() + 1, words.end()});
  std::optional<std::string> seconds = arguments.Value("--seconds");
  if (!seconds) throw UsageError("--seconds is required: how long to record");
  options.seconds = ParseDecimal("--seconds", *seconds);
  if (options.seconds > kLongestRecording) throw UsageError("--seconds may be at most 604800 (a week)");
  std::optional<std::string> out = arguments.Value("--out");
  if (!out) throw UsageError("--out is required: the file to record into");
  options.out = *out;
  options.sidecar = arguments.Value("--sidecar");
  options.force = arguments.Flag("--force");
  options.mask = arguments.Flag("--mask");
  if (options.toStandardOutput()) {
    if (!options.sidecar) throw UsageError("--out - writes the samples to standard output: give --sidecar FILE for the sidecar");
    if (options.mask) throw UsageError("--mask needs a file for the samples: --out - writes them to standard output");
  }
  if (std::optional<std::string> rate = arguments.Value("--rate")) {
    options.rate = ParseDecimal("--rate", *rate);
    if (options.selection.kind != RecordingKind::PanelAnalogInput) {
      if (*options.rate != kFixedRate)
        throw UsageError("--rate applies to PanelAnalogInput only: headstages and digital ports are fixed at 25000 Hz");
    } else if (!PanelRateInRange(*options.rate)) {
      throw UsageError(std::string("--rate for PanelAnalogInput must lie within ") + kPanelRateRange + ", not " + *rate);
    }
  }
  options.json = arguments.Flag("--json");
  options.quiet = arguments.Flag("--quiet");
  return options;
}

}  // namespace tavrotool
