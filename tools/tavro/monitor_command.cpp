// tavro monitor HOST CHANNELS... [--rate HZ] [--period S] [--once] [--json]: a live view of the
// channels in the terminal, refreshed every period, until q or Ctrl-C; or, with --once, one
// snapshot (as JSON with --json) for scripts.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "tavro/acquisition.h"
#include "tavro/device.h"

#include "channel_monitor.h"
#include "commands.h"
#include "console.h"
#include "monitor_view.h"
#include "record_options.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReadWait{5};

void DefineMonitor(CommandOptions& options) {
  options.AddPositionals("HOST CHANNELS", "the device, then the channels to show");
  options.AddValue("--rate", "HZ", std::string("front-panel analog input rate, ") + kPanelRateRange);
  options.AddValue("--period", "S", "seconds between refreshes (decimal, default 0.25)");
  options.AddFlag("--once", "print one snapshot and leave");
  options.AddFlag("--json", "with --once: print the snapshot as JSON");
}

// One acquisition, read buffer by buffer (a silent stream must not hold the others back), and the
// figures of its channels.
struct Source {
  tavro::Acquisition acquisition;
  ChannelMonitor monitor;
  std::vector<std::size_t> firstColumn;  // per stream

  // Takes every buffer that has come, waiting up to `wait` for the first.
  void Drain(std::chrono::milliseconds wait) {
    while (std::optional<tavro::Buffer> buffer = acquisition.NextBuffer(wait)) {
      const std::size_t columns = acquisition.streams()[buffer->stream()].columns;
      std::span<const std::int16_t> samples = buffer->samples();
      for (std::size_t c = 0; c < columns; ++c)
        monitor.Add(firstColumn[buffer->stream()] + c, samples.data() + c, samples.size() / columns, columns);
      wait = std::chrono::milliseconds(0);
    }
  }
};

int RunMonitor(const CommandOptions& arguments, std::ostream& out) {
  const std::vector<std::string>& words = arguments.positional();
  if (words.size() < 2) throw UsageError("monitor needs a HOST and the CHANNELS to show");
  const std::string host = words[0];
  std::vector<KindRecordingFiles> kinds = GroupChannelsByKind({words.begin() + 1, words.end()});
  std::optional<double> rate;
  if (std::optional<std::string> text = arguments.Value("--rate")) rate = ReadPanelRate(*text, kinds);
  double period = 0.25;
  if (std::optional<std::string> text = arguments.Value("--period")) period = ParseDecimal("--period", *text);
  const bool once = arguments.Flag("--once"), json = arguments.Flag("--json");
  if (json && !once) throw UsageError("--json needs --once: the live view is text");

  tavro::Device device = Attempt("", [&] { return tavro::Device::Open(host); });
  std::vector<std::unique_ptr<Source>> sources;
  for (const KindRecordingFiles& kind : kinds) {
    tavro::Acquisition acquisition = Attempt("cannot monitor", [&] { return tavro::Acquisition(device, kind.channels); });
    acquisition.ReadBufferByBuffer();
    if (rate && acquisition.kind() == tavro::AcquisitionKind::PanelAnalogInput)
      Attempt("cannot set the sample rate", [&] { acquisition.SetRate(*rate); });
    ChannelMonitor monitor(acquisition.channelNames(), acquisition.sampleType() == tavro::SampleType::UInt16);
    std::vector<std::size_t> firstColumn;
    std::size_t column = 0;
    for (const tavro::StreamLayout& stream : acquisition.streams()) {
      firstColumn.push_back(column);
      column += stream.columns;
    }
    sources.push_back(std::make_unique<Source>(Source{std::move(acquisition), std::move(monitor), std::move(firstColumn)}));
  }
  for (auto& s : sources) Attempt("cannot start", [&] { s->acquisition.Start(); });
  CatchInterrupts();
  const bool live = !once && StandardOutputIsTerminal();
  KeyboardInput keyboard(live);
  if (live) {
    EnableTerminalEscapes();
    out << "\x1b[?25l\x1b[2J";  // no cursor; a clear screen
  }

  const Clock::time_point started = Clock::now();
  Clock::time_point periodStart = started;
  std::uint64_t buffersBefore = 0;
  while (true) {
    const auto periodLength = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
    while (Clock::now() - periodStart < periodLength) {
      for (auto& s : sources) Attempt("reading data", [&] { s->Drain(kReadWait); });
    }
    const Clock::time_point now = Clock::now();
    MonitorSnapshot snapshot;
    snapshot.host = host;
    snapshot.seconds = std::chrono::duration<double>(now - started).count();
    snapshot.periodSeconds = std::chrono::duration<double>(now - periodStart).count();
    std::uint64_t buffers = 0;
    for (auto& s : sources) {
      for (std::size_t i = 0; i < s->acquisition.streams().size(); ++i) buffers += s->acquisition.Status(i).buffers;
      snapshot.datagramsLost += s->acquisition.DatagramsLost();
      for (ChannelFigures& f : s->monitor.Take()) snapshot.channels.push_back(std::move(f));
    }
    snapshot.datagramsReceived = buffers;
    snapshot.datagramsPerSecond = static_cast<double>(buffers - buffersBefore) / snapshot.periodSeconds;
    buffersBefore = buffers;
    periodStart = now;
    if (json) {
      out << MonitorJson(snapshot).dump(2) << "\n";
    } else {
      std::vector<std::string> lines = RenderMonitor(snapshot, live ? TerminalRows() : 10000);
      if (live) out << "\x1b[H";
      for (const std::string& line : lines) out << line << (live ? "\x1b[K\n" : "\n");
      out << (live ? "\x1b[J" : "\n") << std::flush;
    }
    if (once || InterruptRequested() || keyboard.QuitPressed()) break;
  }
  if (live) out << "\x1b[?25h" << std::flush;
  for (auto& s : sources) {
    try {
      s->acquisition.Stop();
    } catch (const tavro::Error&) {
      // Leaving anyway; the acquisition's end stops the device's streams.
    }
  }
  return 0;
}

}  // namespace

const CommandDefinition kMonitorCommand{
    "monitor",
    "tavro monitor HOST CHANNELS... [--rate HZ] [--period S] [--once] [--json]\n"
    "Shows the channels live: per channel its RMS, minimum, maximum and last sample, a level bar\n"
    "and a sparkline of its recent RMS; the datagrams received and lost and the rate received.",
    "CHANNELS as for record (several kinds at once). Channels are marked SILENT when nothing came\n"
    "in the last period, FLAT when every sample had the same value, SATURATED when 1 % or more of\n"
    "the samples sat at the ends of the 16-bit range. q or Ctrl-C leaves. --once waits one period\n"
    "and prints one snapshot (--json: as JSON) for scripts.\n",
    DefineMonitor, RunMonitor};

}  // namespace tavrotool
