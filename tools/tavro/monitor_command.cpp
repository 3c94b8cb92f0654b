// tavro monitor HOST CHANNELS... [--rate HZ] [--period S] [--once] [--json]: a live view of the
// channels in the terminal, refreshed every period, until q, Ctrl-C or SIGTERM; JSON Lines, one
// object per period, for scripts that follow it; or, with --once, one snapshot.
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
// A day: a longer refresh period is a slip of the finger.
constexpr double kLongestPeriod = 86400;

void DefineMonitor(CommandOptions& options) {
  options.AddPositionals("HOST CHANNELS", "the device, then the channels to show");
  options.AddValue("--rate", "HZ", std::string("front-panel analog input rate, ") + kPanelRateRange);
  options.AddValue("--period", "S", "seconds between refreshes (decimal, default 0.25)");
  options.AddFlag("--once", "print one snapshot and leave");
  options.AddFlag("--json", "print each snapshot as one JSON object per line (with --once: one object)");
}

// One acquisition, read buffer by buffer (a silent stream must not hold the others back), and the
// figures of its channels. Through a hub, which hands out rows, not the device's buffers, it reads
// the rows that have come.
struct Source {
  tavro::Acquisition acquisition;
  ChannelMonitor monitor;
  std::vector<std::size_t> firstColumn;  // per stream
  bool rows = false;
  std::vector<std::int16_t> block;

  // Takes everything that has come, waiting up to `wait` for the first of it.
  void Drain(std::chrono::milliseconds wait) {
    if (rows) {
      const std::uint64_t ready = acquisition.WaitAvailable(1, wait);
      if (ready == 0) return;
      const std::size_t columns = acquisition.columns();
      block.resize(ready * columns);
      const tavro::Block got = acquisition.Read(std::span<std::int16_t>(block), ready, std::chrono::milliseconds(0));
      for (std::size_t c = 0; c < columns; ++c) monitor.Add(c, block.data() + c, got.rows, columns);
      return;
    }
    while (std::optional<tavro::Buffer> buffer = acquisition.NextBuffer(wait)) {
      const std::size_t columns = acquisition.streams()[buffer->stream()].columns;
      std::span<const std::int16_t> samples = buffer->samples();
      for (std::size_t c = 0; c < columns; ++c)
        monitor.Add(firstColumn[buffer->stream()] + c, samples.data() + c, samples.size() / columns, columns);
      wait = std::chrono::milliseconds(0);
    }
  }
};

// The live view in the terminal: the last frame, drawn again at once when the terminal changes
// size or another page is asked for.
class LiveView {
 public:
  explicit LiveView(std::ostream& out) : out_(out) {
    EnableTerminalEscapes();
    out_ << "\x1b[?25l\x1b[2J" << std::flush;  // no cursor; a clear screen
  }
  ~LiveView() { out_ << "\x1b[?25h\n" << std::flush; }
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  void Show(MonitorSnapshot snapshot) {
    snapshot_ = std::move(snapshot);
    Draw();
  }
  // Keys typed: q leaves (returns false); n or a blank shows the next page, p the one before.
  bool Take(const std::string& keys) {
    bool redraw = false;
    for (char key : keys) {
      if (key == 'q' || key == 'Q') return false;
      const std::size_t pages = MonitorPages(snapshot_, size_);
      if ((key == 'n' || key == ' ') && page_ + 1 < pages) ++page_, redraw = true;
      if (key == 'p' && page_ > 0) --page_, redraw = true;
    }
    if (redraw || TerminalSizeNow() != terminal_) Draw();
    return true;
  }

 private:
  void Draw() {
    const TerminalSize now = TerminalSizeNow();
    // After a resize the terminal may have moved or wrapped what was there: start clean.
    if (now != terminal_) out_ << "\x1b[2J";
    terminal_ = now;
    size_ = {now.rows, now.columns};
    page_ = std::min(page_, MonitorPages(snapshot_, size_) - 1);
    std::vector<std::string> lines = RenderMonitor(snapshot_, size_, page_);
    // The last line has no line end, so that the frame never scrolls the terminal.
    out_ << "\x1b[H";
    for (std::size_t i = 0; i < lines.size(); ++i) out_ << lines[i] << "\x1b[K" << (i + 1 < lines.size() ? "\n" : "");
    out_ << "\x1b[J" << std::flush;
  }

  std::ostream& out_;
  MonitorSnapshot snapshot_;
  TerminalSize terminal_{0, 0};
  FrameSize size_;
  std::size_t page_ = 0;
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
  if (period > kLongestPeriod) throw UsageError("--period may be at most 86400 (a day)");
  const bool once = arguments.Flag("--once"), json = arguments.Flag("--json");

  tavro::Device device = Attempt("", [&] { return tavro::Device::Open(host); });
  std::vector<std::unique_ptr<Source>> sources;
  for (const KindRecordingFiles& kind : kinds) {
    tavro::Acquisition acquisition = Attempt("cannot monitor", [&] { return tavro::Acquisition(device, kind.channels); });
    const bool rows = !device.Hub().empty();
    if (!rows) acquisition.ReadBufferByBuffer();
    if (rate && acquisition.kind() == tavro::AcquisitionKind::PanelAnalogInput)
      Attempt("cannot set the sample rate", [&] { acquisition.SetRate(*rate); });
    ChannelMonitor monitor(acquisition.channelNames(), acquisition.sampleType() == tavro::SampleType::UInt16);
    std::vector<std::size_t> firstColumn;
    std::size_t column = 0;
    for (const tavro::StreamLayout& stream : acquisition.streams()) {
      firstColumn.push_back(column);
      column += stream.columns;
    }
    sources.push_back(std::make_unique<Source>(
        Source{std::move(acquisition), std::move(monitor), std::move(firstColumn), rows, {}}));
  }
  for (auto& s : sources) Attempt("cannot start", [&] { s->acquisition.Start(); });
  CatchStopRequests();
  KeyboardInput keyboard(!once);
  std::optional<LiveView> view;
  if (!once && !json && StandardOutputIsTerminal()) view.emplace(out);

  const Clock::time_point started = Clock::now();
  Clock::time_point periodStart = started;
  std::uint64_t buffersBefore = 0;
  const auto periodLength = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
  // Keys, stop requests and a resized terminal are looked at between reads, not once a period.
  auto going = [&] {
    const std::string keys = keyboard.Keys();
    if (StopRequested() != StopRequest::None) return false;
    if (view) return view->Take(keys);
    return keys.find_first_of("qQ") == std::string::npos;
  };
  for (bool more = true; more;) {
    while (more && Clock::now() - periodStart < periodLength) {
      for (auto& s : sources) Attempt("reading data", [&] { s->Drain(kReadWait); });
      more = going();
    }
    if (!more) break;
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
    if (view) {
      view->Show(std::move(snapshot));
    } else if (json) {
      // One object per line while it runs (JSON Lines); --once prints the one object laid out.
      out << (once ? MonitorJson(snapshot).dump(2) : MonitorJson(snapshot).dump()) << "\n" << std::flush;
    } else {
      for (const std::string& line : RenderMonitor(snapshot)) out << line << "\n";
      out << "\n" << std::flush;
    }
    if (!out) throw ToolFailure("cannot write standard output: its reader has gone");
    more = !once;
  }
  view.reset();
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
    "the samples sat at the ends of the 16-bit range. The view fits the terminal: channels that do\n"
    "not fit are shown a page at a time (n or the space bar: next page, p: back). q, Ctrl-C or\n"
    "SIGTERM leaves (status 0). --json writes one JSON object per refresh, a line each, until\n"
    "stopped; --once waits one period and prints one snapshot (--json: as JSON) for scripts.\n",
    DefineMonitor, RunMonitor};

}  // namespace tavrotool
