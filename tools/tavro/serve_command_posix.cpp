// tavro serve HOST CHANNELS... [--rate HZ] [--bind ENDPOINT]... [--keys DIR | --open]: owns the
// device, reads the channels on its one session and publishes them to every consumer of the hub
// (docs/hub.md) until Ctrl-C or SIGTERM. It prints the endpoints it serves on, one a line, then a
// status line of consumers, rates and loss: rewritten in place on a terminal, one a line every
// ten seconds otherwise.
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#include "tavro/device.h"
#include "tavro/error.h"
#include "tavro/hub.h"

#include "commands.h"
#include "console.h"
#include "record_options.h"
#include "tool_failure.h"
#include "usage_error.h"
#include "view/http_endpoint.h"
#include "view/live_view.h"

namespace tavrotool {
namespace {

using Clock = std::chrono::steady_clock;

// The serving loop wakes at this interval, so a stop request or a hub failure is noticed within
// about a tenth of a second, whichever status interval below applies.
constexpr std::chrono::milliseconds kPoll{100};
constexpr std::chrono::seconds kTerminalStatus{1};
constexpr std::chrono::seconds kLogStatus{10};

// Only declares the options. Rules that tie them together, such as a bind address that needs
// --keys or --open, are checked in ReadServeOptions and RunServe.
void DefineServe(CommandOptions& options) {
  options.AddPositionals("HOST CHANNELS", "the device, then the channels to serve");
  options.AddValue("--rate", "HZ", std::string("front-panel analog input rate, ") + kPanelRateRange);
  options.AddRepeatedValue("--bind", "ENDPOINT", "serve on tcp://HOST:PORT (and PORT+1 for describe); default tcp://127.0.0.1:49580; may be given several times");
  options.AddValue("--keys", "DIR", "CURVE keys: only consumers whose public key is in DIR/clients are let in (the hub's pair is made in DIR when missing)");
  options.AddValue("--queue", "S", "how far (in seconds of data) a consumer may fall behind before it loses messages; default 2");
  options.AddFlag("--open", "serve non-loopback addresses without keys: anyone on that network can read the data");
  options.AddValue("--http", "ADDR:PORT", "also show the channels live to browsers at http://ADDR:PORT/ (loopback unless --open)");
}

// Turns the command line into hub options without touching the device. An option that was not
// given leaves the HubOptions default in place. `kinds` is needed because the rate is judged
// against the kinds of channel being served.
tavro::HubOptions ReadServeOptions(const CommandOptions& arguments, const std::vector<KindRecordingFiles>& kinds) {
  tavro::HubOptions options;
  if (std::vector<std::string> binds = arguments.Values("--bind"); !binds.empty()) options.endpoints = binds;
  options.keysDirectory = arguments.Value("--keys");
  options.open = arguments.Flag("--open");
  if (std::optional<std::string> text = arguments.Value("--rate")) options.panelRate = ReadPanelRate(*text, kinds);
  if (std::optional<std::string> text = arguments.Value("--queue")) options.queueSeconds = ParseDecimal("--queue", *text);
  try {
    // This runs over the default endpoints too when no --bind was given. One of --keys or --open
    // is enough to admit a non-loopback address. The UsageError thrown here is not a
    // tavro::InvalidArgument, so it passes the handler below unchanged.
    for (const std::string& endpoint : options.endpoints) {
      if (!options.keysDirectory && !options.open && !tavro::IsLoopbackEndpoint(endpoint))
        throw UsageError("--bind " + endpoint + " is not a loopback address: give --keys DIR (only consumers holding a "
                         "listed key are let in) or --open (anyone on that network can read the data)");
    }
    tavro::CheckHubOptions(options);
  } catch (const tavro::InvalidArgument& e) {
    // Rethrown as a usage error so that a bad option value ends with status 2 and the pointer to
    // --help.
    throw UsageError(e.what());
  }
  return options;
}

// Decimal megabytes with one digit after the point: 12345678 bytes give "12.3 MB".
std::string Megabytes(std::uint64_t bytes) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << bytes / 1e6 << " MB";
  return text.str();
}

// Keeps the previous hub status and the time it was taken, so that each line can show rates over
// the interval just passed beside totals since the start. It writes to std::cout directly, and the
// hub must outlive every call to Show.
class StatusLine {
 public:
  // Takes a first status at once, so that the first line shown already has something to subtract
  // from.
  StatusLine(const tavro::Hub& hub, bool terminal) : hub_(hub), terminal_(terminal) { Take(); }

  // Prints the status when its time has come (or `now`).
  void Show(bool now) {
    const Clock::time_point at = Clock::now();
    if (!now && at - last_ < (terminal_ ? kTerminalStatus : kLogStatus)) return;
    // The measured time is used, not the nominal interval, because polling makes a line somewhat
    // late and a forced one can come early.
    const double seconds = std::chrono::duration<double>(at - last_).count();
    // Copied before Take() overwrites it; the rates below are differences between the two.
    const tavro::HubStatus before = status_;
    Take();
    std::ostringstream line;
    line << "consumers " << status_.consumers;
    if (status_.refused) line << " (" << status_.refused << " refused)";
    for (std::size_t i = 0; i < status_.kinds.size(); ++i) {
      const tavro::HubKindStatus& k = status_.kinds[i];
      // Rows published since the last line, per second: from 250000 to 280000 in 1.0 s is 30000
      // rows/s. With no time elapsed the rate is shown as 0 instead of dividing by zero. The loss
      // printed next to it is a running total.
      const double rate = seconds > 0 ? (k.rowsPublished - before.kinds[i].rowsPublished) / seconds : 0;
      line << "   " << k.kind << " " << k.columns << " ch " << std::fixed << std::setprecision(0) << rate
           << " rows/s, device lost " << k.datagramsLost;
    }
    line << "   published " << status_.messages << " messages, " << Megabytes(status_.bytes);
    if (terminal_) {
      // The carriage return goes back to the start of the line, and the escape sequence erases
      // what a longer previous line left behind. Without a newline, the explicit flush is what
      // makes it appear.
      std::cout << "\r" << line.str() << "\x1b[K" << std::flush;
    } else {
      std::cout << line.str() << std::endl;
    }
  }

  // Moves a terminal off the rewritten line, so that the next message does not overwrite it.
  // Logged lines already end with a newline.
  void End() {
    if (terminal_) std::cout << "\n";
    std::cout << std::flush;
  }

 private:
  void Take() {
    status_ = hub_.Status();
    last_ = Clock::now();
  }

  const tavro::Hub& hub_;
  bool terminal_;
  tavro::HubStatus status_;
  Clock::time_point last_;
};

// Checks all arguments first, then opens the device, starts the hub and reports status until a
// stop request or a hub failure, and finally takes things down in reverse order.
int RunServe(const CommandOptions& arguments, std::ostream& out) {
  const std::vector<std::string>& words = arguments.positional();
  if (words.size() < 2) throw UsageError("serve needs a HOST and the CHANNELS to serve");
  const std::string host = words[0];
  const std::vector<std::string> channels(words.begin() + 1, words.end());
  const std::vector<KindRecordingFiles> kinds = GroupChannelsByKind(channels);
  const tavro::HubOptions options = ReadServeOptions(arguments, kinds);
  std::optional<HttpEndpoint> http;
  if (std::optional<std::string> text = arguments.Value("--http")) {
    http = ParseHttpEndpoint("--http", *text);
    // Only --open permits a non-loopback address here; --keys is not passed on, since it concerns
    // consumers of the hub and not browsers.
    CheckHttpExposure("--http", *http, options.open);
  }

  // Declared before the hub and the view, so that it is destroyed after them on every way out,
  // exceptions included.
  tavro::Device device = Attempt("cannot open device " + host, [&] { return tavro::Device::Open(host); });
  std::unique_ptr<tavro::Hub> hub =
      Attempt("cannot serve", [&] { return std::make_unique<tavro::Hub>(device, channels, options); });
  CatchStopRequests();
  out << "serving " << host << " (serial " << device.Serial() << "):";
  for (const std::string& channel : channels) out << " " << channel;
  out << "\n";
  for (std::size_t i = 0; i < hub->endpoints().size(); ++i)
    out << "serving on " << hub->endpoints()[i] << " (describe " << hub->describeEndpoints()[i] << ")\n";
  if (hub->keysCreated()) out << "made the hub's key pair in " << *options.keysDirectory << " (give hub.public to consumers)\n";
  // Flushed because the status line goes to std::cout, and a reader waiting for the endpoints
  // should see them before serving goes on.
  out << "security: " << hub->security() << "\n" << std::flush;
  // The live view is one more consumer of the hub, on its first endpoint.
  std::optional<LiveView> view;
  if (http) {
    view.emplace(hub->endpoints()[0], kinds, std::nullopt, *http);
    out << "view: " << view->server().url() << "\n" << std::flush;
  }

  StatusLine status(*hub, StandardOutputIsTerminal());
  // An empty failure text means the hub is still working.
  while (!InterruptRequested() && hub->failure().empty()) {
    std::this_thread::sleep_for(kPoll);
    status.Show(false);
  }
  // Shown whatever the interval, so that the last line carries the final totals.
  status.Show(true);
  status.End();
  // Copied out before the hub is destroyed. It is thrown only after the teardown, and it wins over
  // a stop request that came at the same time.
  const std::string failure = hub->failure();
  // The view consumes from the hub, so it goes first.
  view.reset();
  hub.reset();
  if (!failure.empty()) throw ToolFailure("serving " + host + ": " + failure);
  out << "stopped serving\n";
  return 0;
}

}  // namespace

const CommandDefinition kServeCommand{
    "serve",
    "tavro serve HOST CHANNELS... [--rate HZ] [--bind ENDPOINT]... [--keys DIR | --open] [--queue S]\n"
    "            [--http ADDR:PORT]\n"
    "Owns the device and serves the channels to many consumers at once, on this machine and\n"
    "others: tavro record, monitor and info, programs and Python open tcp://HOST:PORT in place of\n"
    "the device.",
    "CHANNELS as for record (several kinds at once). Prints one line per endpoint served, then a\n"
    "status line of consumers, rates and loss; Ctrl-C or SIGTERM ends it (status 0). A consumer\n"
    "that falls behind loses only its own rows. Binding an address other than loopback (127.x.x.x,\n"
    "localhost) needs --keys DIR or --open. See docs/hub.md for the message format. --http also\n"
    "serves the channels as live traces to browsers (as tavro view does, a consumer of the hub); an\n"
    "address other than loopback needs --open, which lets anyone on that network watch.\n",
    DefineServe, RunServe};

}  // namespace tavrotool
