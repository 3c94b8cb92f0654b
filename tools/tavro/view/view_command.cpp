// tavro view HOST CHANNELS... [--rate HZ] [--http ADDR:PORT] [--open]: the channels of a device
// or a hub as live traces in a browser, until Ctrl-C or SIGTERM.
#include <chrono>
#include <thread>

#include "commands.h"
#include "console.h"
#include "record_options.h"
#include "tool_failure.h"
#include "usage_error.h"
#include "view/http_endpoint.h"
#include "view/live_view.h"

namespace tavrotool {
namespace {

// The default in the help text is the constant that RunView falls back on, so the two agree.
void DefineView(CommandOptions& options) {
  options.AddPositionals("HOST CHANNELS", "the device or hub (tcp://HOST:PORT), then the channels to show");
  options.AddValue("--rate", "HZ", std::string("front-panel analog input rate, ") + kPanelRateRange);
  options.AddValue("--http", "ADDR:PORT", std::string("where the view listens (default ") + kDefaultHttp + ")");
  options.AddFlag("--open", "allow an --http address other than loopback: anyone on that network can watch");
}

// Settles the options before the host is opened, then polls until a stop request or the end of the
// reading. The view is a local, so its destructor ends the server and the reading on return and on
// a throw alike.
int RunView(const CommandOptions& arguments, std::ostream& out) {
  const std::vector<std::string>& words = arguments.positional();
  if (words.size() < 2) throw UsageError("view needs a HOST and the CHANNELS to show");
  const std::string host = words[0];
  std::vector<KindRecordingFiles> kinds = GroupChannelsByKind({words.begin() + 1, words.end()});
  std::optional<double> rate;
  // The rate is read against the kinds, so the grouping comes first. Without the option it stays
  // empty and LiveView sets no rate.
  if (std::optional<std::string> text = arguments.Value("--rate")) rate = ReadPanelRate(*text, kinds);
  const HttpEndpoint http = ParseHttpEndpoint("--http", arguments.Value("--http").value_or(kDefaultHttp));
  CheckHttpExposure("--http", http, arguments.Flag("--open"));

  LiveView view(host, kinds, rate, http);
  // The address is asked of the server, because the option may have given port 0.
  out << "view: " << view.server().url() << "\n";
  if (!http.loopback) out << "view: open: anyone who can reach " << http.address << " can watch\n";
  // Output to a pipe may be buffered; without the flush, a program waiting for the address could
  // wait until the command ends.
  out << std::flush;

  CatchStopRequests();
  const bool live = StandardOutputIsTerminal();
  auto nextStatus = std::chrono::steady_clock::now();
  while (!InterruptRequested() && view.failure().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (live && std::chrono::steady_clock::now() >= nextStatus) {
      // The carriage return goes back over the old line and the escape sequence clears what a
      // shorter line would leave behind, so this is for terminals only.
      out << "\r" << view.StatusLine() << "\x1b[K" << std::flush;
      // Steps from the time that was due, not from now, so the 100 ms sleeps do not add up to a
      // drift.
      nextStatus += std::chrono::seconds(1);
    }
  }
  if (live) out << "\n";
  // Asked again after the loop, so a failure that coincides with Ctrl-C is still reported.
  const std::string failure = view.failure();
  if (!failure.empty()) {
    // Viewers see why the reading ended before the server goes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    throw ToolFailure(failure);
  }
  return 0;
}

}  // namespace

// The usage line repeats the options that DefineView declares, so a change to either needs the
// other.
const CommandDefinition kViewCommand{
    "view",
    "tavro view HOST CHANNELS... [--rate HZ] [--http ADDR:PORT] [--open]\n"
    "Shows the channels as live traces in a browser: open the address it prints.",
    "HOST is a device or a hub (tcp://HOST:PORT, as tavro serve prints). CHANNELS as for record\n"
    "(several kinds at once). The page shows 64 channels at a time, a window of 0.1 to 10 s, per\n"
    "channel its RMS and state as monitor marks them, and the datagrams lost. It only looks: nothing\n"
    "it does reaches the device. The view listens on loopback unless --open allows another address.\n"
    "Ctrl-C or SIGTERM leaves (status 0).\n",
    DefineView, RunView};

}  // namespace tavrotool
