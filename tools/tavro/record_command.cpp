// tavro record HOST CHANNELS... [--seconds N] --out FILE [--force] [--mask] [--rate HZ] [--json] [--quiet]
//
// Opens the device once and makes one acquisition per kind of channels asked for (headstages, the
// front-panel analog input, the digital ports), all in the one session, and records each into its
// own file and sidecar, reading them in turn (see kind_recording.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "tavro/acquisition.h"
#include "tavro/device.h"
#include "tavro/error.h"

#include "commands.h"
#include "console.h"
#include "kind_recording.h"
#include "record_options.h"
#include "sample_file.h"
#include "tool_failure.h"

namespace tavrotool {
namespace {

constexpr std::chrono::milliseconds kProgressInterval{250};
// How long one read waits for data: one kind alone can wait long; with several, each waits
// briefly, so that the others' datagrams are taken (and their arrival noted) soon after they came.
constexpr std::chrono::milliseconds kAloneWait{100};
constexpr std::chrono::milliseconds kTurnWait{1};

class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}
  // `wanted` 0: a recording without an end.
  void Show(double recorded, double wanted, std::size_t channels) {
    if (!shown_) return;
    std::ostringstream line;
    line << std::fixed << std::setprecision(1) << "\r  recording " << recorded;
    if (wanted > 0) {
      line << " / " << wanted << " s   ";
    } else {
      line << " s (Ctrl-C ends)   ";
    }
    line << channels << " channels ";
    std::fputs(line.str().c_str(), stdout);
    std::fflush(stdout);
    dirty_ = true;
  }
  void End() {
    if (dirty_) std::fputs("\n", stdout);
    std::fflush(stdout);
    dirty_ = false;
  }

 private:
  bool shown_;
  bool dirty_ = false;
};

// Whole rates print without decimals and others with three: 25000 gives "25000" and 610.3516 gives
// "610.352".
std::string RateText(double rate) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(rate == std::floor(rate) ? 0 : 3) << rate;
  return text.str();
}

// What the device says about itself, for every sidecar of the run.
RecordingDescription DeviceDescription(const tavro::Device& device) {
  RecordingDescription d;
  d.toolVersion = TAVRO_TOOL_VERSION;
  // Through a hub: the device's own host, and the hub it was read through.
  d.host = device.DeviceHost();
  if (std::string hub = device.Hub(); !hub.empty()) d.hub = hub;
  d.deviceSerial = device.Serial();
  d.protocolVersion = device.ProtocolVersion();
  for (const tavro::ModuleInfo& m : device.Modules()) {
    if (!m.serial.empty()) d.headstages.push_back({m.name, tavro::ModuleKindName(m.kind), m.serial});
  }
  return d;
}

// The summary says the rows the file holds, as the sidecar does; a recording that failed says
// so on its first line.
void PrintSummary(const KindRecording& r, std::ostream& out) {
  const RecordingDescription& d = r.description();
  const double rate = d.RateHz();
  std::uint64_t filled = 0, gaps = 0;
  for (const StreamRecord& s : d.streams) {
    gaps += s.filled.size();
    for (const FilledRows& f : s.filled) filled += f.count;
  }
  out << (d.complete ? "recorded " : "FAILED, kept ") << d.channels.size() << " channels x " << d.samplesWritten
      << " samples (" << std::fixed << std::setprecision(3) << static_cast<double>(d.samplesWritten) / rate << " s at "
      << RateText(rate) << " Hz) " << (d.complete ? "into " : "in ") << r.files().data << "\n";
  if (!d.complete) out << "the recording failed: " << d.error << "\n";
  out << "datagrams lost: " << d.datagramsLost << "   gaps filled: " << gaps << " (" << filled
      << " samples)   samples dropped: " << d.samplesDropped;
  if (d.failedReceives) out << "   failed receives: " << d.failedReceives;
  out << "\n";
  for (const std::string& line : r.FilledSummary()) out << "  filled " << line << "\n";
  if (d.startTime) out << "row 0 arrived at " << *d.startTime << "\n";
  out << "sidecar: " << r.files().sidecar << "\n";
}

const char* StopText(StopRequest request) {
  return request == StopRequest::Terminate ? "stopped by SIGTERM\n" : "stopped by Ctrl-C\n";
}

int RunRecord(const CommandOptions& arguments, std::ostream& standardOutput) {
  RecordOptions options = ReadRecordOptions(arguments);
  // With the samples on standard output, everything else the tool says goes to the error stream.
  std::ostream& out = options.toStandardOutput() ? std::cerr : standardOutput;
  std::vector<std::unique_ptr<OutputReservation>> reservations;
  for (const KindRecordingFiles& files : options.kinds) {
    for (const std::optional<std::string>& path : {std::optional(files.data), std::optional(files.sidecar), files.mask}) {
      if (path) reservations.push_back(std::make_unique<OutputReservation>(*path, options.force));
    }
  }
  // Now that every file exists, a link (followed or dangling before) shows where it leads.
  RefuseSharedFiles(options.kinds);
  tavro::Device device = Attempt("", [&] { return tavro::Device::Open(options.host); });
  const RecordingDescription base = Attempt("cannot read device " + options.host, [&] { return DeviceDescription(device); });

  std::vector<tavro::Acquisition> acquisitions;
  acquisitions.reserve(options.kinds.size());
  for (const KindRecordingFiles& files : options.kinds) {
    acquisitions.push_back(Attempt("cannot record", [&] { return tavro::Acquisition(device, files.channels); }));
    if (options.rate && acquisitions.back().kind() == tavro::AcquisitionKind::PanelAnalogInput)
      Attempt("cannot set the sample rate", [&] { acquisitions.back().SetRate(*options.rate); });
  }
  std::vector<std::unique_ptr<KindRecording>> recordings;
  for (std::size_t i = 0; i < options.kinds.size(); ++i) {
    recordings.push_back(std::make_unique<KindRecording>(acquisitions[i], options.kinds[i], base, options.seconds));
    recordings.back()->Begin();
  }
  // Everything is set up and the files are open: they stay, whatever happens now.
  for (auto& r : reservations) r->Keep();
  // From here on Ctrl-C and SIGTERM end the recording in order instead of ending the process.
  CatchStopRequests();

  for (auto& r : recordings) r->Start();
  ProgressLine progress(StandardOutputIsTerminal() && !options.quiet && !options.json && !options.toStandardOutput());
  std::size_t channels = 0;
  for (auto& r : recordings) channels += r->description().channels.size();
  auto lastProgress = std::chrono::steady_clock::now();
  StopRequest stop = StopRequest::None;
  for (bool going = true; going;) {
    going = false;
    if (stop == StopRequest::None) stop = StopRequested();
    for (auto& r : recordings) going = r->Step(stop, recordings.size() == 1 ? kAloneWait : kTurnWait) || going;
    // One kind's failure ends the run: its files share one time line.
    for (auto& r : recordings) {
      if (r->description().stoppedBy != "error") continue;
      for (auto& other : recordings) other->Abandon("stopped with the run, since " + r->files().data + " failed");
      break;
    }
    if (std::chrono::steady_clock::now() - lastProgress >= kProgressInterval) {
      lastProgress = std::chrono::steady_clock::now();
      double least = -1;
      for (auto& r : recordings) {
        double seconds = static_cast<double>(r->rowsWritten()) / r->description().RateHz();
        least = least < 0 ? seconds : std::min(least, seconds);
      }
      progress.Show(least, options.seconds.value_or(0), channels);
    }
  }
  progress.End();

  std::vector<std::string> failures;
  for (auto& r : recordings) {
    try {
      r->Finish();
    } catch (const ToolFailure& e) {
      failures.push_back(e.what());
    }
    if (!r->failure().empty()) failures.push_back((recordings.size() > 1 ? r->files().data + ": " : "") + r->failure());
  }
  const bool failed = !failures.empty();
  if (options.quiet) {
    // Nothing but the errors below.
  } else if (options.json) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (auto& r : recordings) json.push_back(ToJson(r->description()));
    out << (recordings.size() == 1 ? json[0] : json).dump(2) << "\n";
  } else {
    for (auto& r : recordings) PrintSummary(*r, out);
    if (stop != StopRequest::None && !failed) out << StopText(stop);
  }
  out.flush();
  if (failed) {
    std::string text;
    for (const std::string& f : failures) text += (text.empty() ? "" : "\ntavro: ") + f;
    throw ToolFailure(text);
  }
  return 0;
}

}  // namespace

const CommandDefinition kRecordCommand{
    "record",
    "tavro record HOST CHANNELS... [--seconds N] --out FILE [--force] [--mask] [--rate HZ] [--json] [--quiet]\n"
    "Records N seconds (or, without --seconds, until Ctrl-C or SIGTERM) into FILE: 16-bit\n"
    "little-endian samples, channels interleaved (one row per sample time, channels in the order\n"
    "given), and a sidecar FILE.json that describes them.",
    "CHANNELS:\n"
    "  Headstage1/ai1-64  Headstage2/ai1,ai5,ai9-12  Headstage3   (headstage inputs, 25 kHz)\n"
    "  PanelAnalogInput/ai1-ai32 --rate 10000    (the 32 front-panel inputs, 610.35 Hz to 73664.8 Hz)\n"
    "  PanelDigitalIO/port1-6                    (front-panel digital ports, 25 kHz)\n"
    "Channels of several kinds are recorded in one run, one file per kind, named after --out:\n"
    "--out take writes take.headstage.bin, take.panel.bin and take.digital.bin (a trailing .bin\n"
    "of --out is dropped), each with its sidecar FILE.json. Every sidecar holds the host time at\n"
    "which row 0 arrived and a map from rows to host time, so that the files can be put on one\n"
    "time line; and the device and its headstages, the sample rate as an exact fraction, the\n"
    "channels and streams in file order, the datagrams lost per stream and every range of rows\n"
    "that was filled with 0 for lost data.\n"
    "The recording's time starts with the first datagram. Ctrl-C or SIGTERM ends a recording in\n"
    "order (status 0, the sidecar says \"interrupt\" or \"terminate\"). A failure (a full disk, a\n"
    "device that sends nothing for 5 s) is status 1: the file keeps its whole rows, and the sidecar\n"
    "says how many, \"complete\": false and the error. A stream that delivers nothing is a failure\n"
    "naming it; streams with gaps succeed and the summary says per stream how much was filled.\n"
    "Existing files are replaced only with --force; the samples, sidecar and mask must be three\n"
    "files. --out - writes the samples to standard output (one kind; the summary then goes to the\n"
    "error stream) and needs --sidecar FILE. A progress line is shown when standard output is a\n"
    "terminal.\n",
    DefineRecordOptions, RunRecord};

}  // namespace tavrotool
