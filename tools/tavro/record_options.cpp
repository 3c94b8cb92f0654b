#include "record_options.h"

#include <sstream>

#include "arguments.h"
#include "usage_error.h"

namespace tavrotool {

// A week: far beyond any real recording, small enough that a slip of the finger is caught.
constexpr double kLongestRecording = 7 * 24 * 3600.0;

RecordOptions ParseRecordOptions(const std::vector<std::string>& words) {
  Arguments arguments = ParseArguments(words, {"--seconds", "--out", "--rate"}, {"--json", "--quiet"});
  if (arguments.positional.empty()) throw UsageError("record needs a HOST and the CHANNELS to record");
  RecordOptions options;
  options.host = arguments.positional[0];
  options.selection = ParseChannelSelection({arguments.positional.begin() + 1, arguments.positional.end()});
  std::optional<std::string> seconds = arguments.Value("--seconds");
  if (!seconds) throw UsageError("--seconds is required: how long to record");
  options.seconds = ParsePositiveNumber("--seconds", *seconds);
  if (options.seconds > kLongestRecording) throw UsageError("--seconds may be at most 604800 (a week)");
  std::optional<std::string> out = arguments.Value("--out");
  if (!out) throw UsageError("--out is required: the file to record into");
  options.out = *out;
  if (std::optional<std::string> rate = arguments.Value("--rate")) {
    options.rate = ParsePositiveNumber("--rate", *rate);
    if (options.selection.kind != RecordingKind::PanelAnalogInput) {
      if (*options.rate != kFixedRate)
        throw UsageError("--rate applies to PanelAnalogInput only: headstages and digital ports are fixed at 25000 Hz");
    } else if (*options.rate < kSlowestPanelRate || *options.rate > kFastestPanelRate) {
      std::ostringstream text;
      text.precision(10);
      text << "--rate for PanelAnalogInput must lie between " << kSlowestPanelRate << " and " << kFastestPanelRate << " Hz";
      throw UsageError(text.str());
    }
  }
  options.json = arguments.Flag("--json");
  options.quiet = arguments.Flag("--quiet");
  return options;
}

}  // namespace tavrotool
