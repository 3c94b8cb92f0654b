/*
 * Declares the options of the record command and turns the parsed arguments into a checked
 * RecordOptions. ReadRecordOptions groups the channels by kind first, because the file names, the
 * masks and the meaning of --rate all depend on which kinds there are. Bad input ends in a
 * UsageError, and RunRecord calls this before it creates files or opens the device.
 * RefuseSharedFiles is also called from there a second time, once the files exist.
 */
#include "record_options.h"

#include <algorithm>
#include <cmath>

#include "tavro/error.h"

#include "sample_file.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

// A week: far beyond any real recording, small enough that a slip of the finger is caught.
constexpr double kLongestRecording = 7 * 24 * 3600.0;

// Rethrows the library's error as a UsageError, so that a mistyped channel is reported like any
// other wrong argument.
tavro::ChannelSelection Parse(const std::vector<std::string>& channels) {
  try {
    return tavro::ParseChannelSelection(channels);
  } catch (const tavro::Error& e) {
    throw UsageError(e.what());
  }
}

}  // namespace

void RefuseSharedFiles(const std::vector<KindRecordingFiles>& kinds) {
  // The two lists run in parallel: what[i] describes paths[i], so each push to one needs its match
  // in the other. The files of all kinds go in together, to be compared across kinds too.
  std::vector<std::string> paths, what;
  for (const KindRecordingFiles& files : kinds) {
    paths.insert(paths.end(), {files.data, files.sidecar, files.sidecar + ".part"});
    what.insert(what.end(), {"the samples' file", "the sidecar", "the sidecar's temporary file"});
    if (files.mask) {
      paths.push_back(*files.mask);
      what.push_back("the mask");
    }
  }
  RefuseSharedPaths(paths, what);
}

// Kinds come in the order they are first named, and channels keep their order within a kind.
// Headstage1/ai1, PanelDigitalIO/port1, Headstage2/ai1 gives two entries: the headstage one with
// both its channels, then the digital one.
std::vector<KindRecordingFiles> GroupChannelsByKind(const std::vector<std::string>& channels) {
  if (channels.empty()) throw UsageError("record needs at least one channel, such as Headstage1/ai1-64");
  std::vector<KindRecordingFiles> kinds;
  for (const std::string& channel : channels) {
    tavro::AcquisitionKind kind = Parse({channel}).kind;
    auto found = std::find_if(kinds.begin(), kinds.end(), [&](const KindRecordingFiles& k) { return k.kind == kind; });
    // The insertion may move the vector's elements, so the iterator is taken anew from insert.
    if (found == kinds.end()) found = kinds.insert(kinds.end(), KindRecordingFiles{kind, {}, {}, {}, {}});
    found->channels.push_back(channel);
  }
  // The result is dropped; the call is made for its errors, which parsing one channel at a time
  // cannot find.
  for (const KindRecordingFiles& k : kinds) Parse(k.channels);  // channels given twice, and the like
  return kinds;
}

std::optional<double> ReadPanelRate(const std::string& text, const std::vector<KindRecordingFiles>& kinds) {
  double rate = ParseDecimal("--rate", text);
  bool panel = std::any_of(kinds.begin(), kinds.end(),
                           [](const KindRecordingFiles& k) { return k.kind == tavro::AcquisitionKind::PanelAnalogInput; });
  if (!panel) {
    // Asking for the rate these kinds have anyway is accepted, but comes back as no rate, since
    // there is nothing to set.
    if (rate != kFixedRate)
      throw UsageError("--rate applies to PanelAnalogInput only: headstages and digital ports are fixed at 25000 Hz");
    return std::nullopt;
  }
  if (!PanelRateInRange(rate))
    throw UsageError(std::string("--rate for PanelAnalogInput must lie within ") + kPanelRateRange + ", not " + text);
  return rate;
}

const char* KindFileWord(tavro::AcquisitionKind kind) {
  switch (kind) {
    case tavro::AcquisitionKind::Headstage: return "headstage";
    case tavro::AcquisitionKind::PanelAnalogInput: return "panel";
    case tavro::AcquisitionKind::PanelDigitalIO: return "digital";
  }
  return "";
}

// The names must match those ReadRecordOptions looks up, letter for letter.
void DefineRecordOptions(CommandOptions& options) {
  options.AddPositionals("HOST CHANNELS", "the device, then the channels to record");
  options.AddValue("--seconds", "N", "how long to record, in seconds (decimal, such as 10 or 2.5); without it, until Ctrl-C or SIGTERM");
  options.AddValue("--out", "FILE", "the file to record into (the prefix of the files, for several kinds); - writes the samples to standard output");
  options.AddValue("--sidecar", "FILE", "the sidecar's file in place of FILE.json (one kind only; required with --out -)");
  options.AddFlag("--force", "replace files that exist");
  options.AddFlag("--mask", "also write FILE.mask, one validity bit per row and stream");
  options.AddValue("--rate", "HZ", std::string("front-panel analog input rate, ") + kPanelRateRange);
  options.AddFlag("--json", "print the summary as JSON");
  options.AddFlag("--quiet", "print nothing but errors");
}

bool PanelRateInRange(double hz) {
  // The range is checked on the rounded divider, not on the rate, so that the rounded limits in
  // the help text pass: 610.35 gives 65536.17, which rounds to 65536 and is accepted. 10000 gives
  // 4000; 80000 gives 500 and is refused.
  double divider = std::floor(40000000.0 / hz + 0.5);
  return divider >= 543 && divider <= 65536;
}

RecordOptions ReadRecordOptions(const CommandOptions& arguments) {
  const std::vector<std::string>& words = arguments.positional();
  if (words.empty()) throw UsageError("record needs a HOST and the CHANNELS to record");
  RecordOptions options;
  options.host = words[0];
  // With a HOST alone the list is empty, and GroupChannelsByKind reports the missing channels.
  options.kinds = GroupChannelsByKind({words.begin() + 1, words.end()});
  if (std::optional<std::string> seconds = arguments.Value("--seconds")) {
    options.seconds = ParseDecimal("--seconds", *seconds);
    // Exactly a week still passes. The message spells the limit out, so it has to change with
    // kLongestRecording.
    if (*options.seconds > kLongestRecording)
      throw UsageError("--seconds may be at most 604800 (a week); leave it out to record until Ctrl-C");
  }
  std::optional<std::string> out = arguments.Value("--out");
  if (!out) throw UsageError("--out is required: the file to record into");
  std::optional<std::string> sidecar = arguments.Value("--sidecar");
  const bool mask = arguments.Flag("--mask");
  if (options.kinds.size() == 1) {
    KindRecordingFiles& files = options.kinds[0];
    files.data = *out;
    files.sidecar = sidecar ? *sidecar : *out + ".json";
    // Standard output has no name to derive the sidecar's or the mask's from, so the one must be
    // given and the other is refused.
    if (*out == "-") {
      if (!sidecar) throw UsageError("--out - writes the samples to standard output: give --sidecar FILE for the sidecar");
      if (mask) throw UsageError("--mask needs a file for the samples: --out - writes them to standard output");
    }
  } else {
    if (*out == "-") throw UsageError("--out - takes one kind of channels: a recording of several kinds writes one file per kind");
    if (sidecar) throw UsageError("--sidecar names one sidecar: a recording of several kinds writes one per kind, beside its file");
    // take or take.bin: take.headstage.bin, take.digital.bin, take.panel.bin.
    std::string prefix = *out;
    // "take.bin" becomes "take", while a bare ".bin" is kept whole, since cutting it would leave
    // an empty prefix.
    if (prefix.size() > 4 && prefix.compare(prefix.size() - 4, 4, ".bin") == 0) prefix.resize(prefix.size() - 4);
    for (KindRecordingFiles& files : options.kinds) {
      files.data = prefix + "." + KindFileWord(files.kind) + ".bin";
      files.sidecar = files.data + ".json";
    }
  }
  // Comes after both branches because the mask's name is built on files.data: take.digital.bin
  // gets take.digital.bin.mask.
  if (mask) {
    for (KindRecordingFiles& files : options.kinds) files.mask = files.data + ".mask";
  }
  options.force = arguments.Flag("--force");
  if (std::optional<std::string> rate = arguments.Value("--rate")) options.rate = ReadPanelRate(*rate, options.kinds);
  options.json = arguments.Flag("--json");
  options.quiet = arguments.Flag("--quiet");
  if (options.json && options.quiet) throw UsageError("--quiet prints nothing but errors: it cannot go with --json");
  // Needs every name settled, the masks included. It catches, for instance, a --sidecar that
  // repeats --out before either file is touched.
  RefuseSharedFiles(options.kinds);
  return options;
}

}  // namespace tavrotool
