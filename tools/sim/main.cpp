// tavro-sim: runs one simulated Tavro base unit until SIGINT or SIGTERM (or --seconds).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/event_log.h"
#include "sim/headstage_option.h"
#include "sim/management_commands.h"
#include "sim/management_server.h"
#include "sim/recording_playback.h"
#include "sim/simulator.h"

namespace {

// Printed as it stands by main. CLI11 generates none of it, so an option added or a default
// changed in the code has to be edited here by hand as well.
const char kHelp[] = R"(usage: tavro-sim [OPTION]...
A simulated Tavro base unit: the control protocol on TCP port 49576, data streams and discovery
answers on UDP port 49576, and a management port (TCP 49577) for test programs, all on --address.

Device:
  --address ADDR           IPv4 address to serve on (default 127.0.0.1); 0.0.0.0 binds every
                           interface, as needed for broadcast probes inside a network namespace
  --bind-any               the same as --address 0.0.0.0
  --port N                 device port (default 49576)
  --management-port N      management port (default 49577); 0 turns it off
  --serial N               device serial number of the Z reply (default 0x1234)
  --protocol-version N     data exchange protocol version of the Z reply (default 0)
  --headstage SLOT:KIND[:ITEM]...  one inventory slot, repeatable:
                             KIND: 64 | mcu | mcu1 | mcu3 | empty | type=N
                             ITEM: ready (default) | notready | status=N | readyflag=N | SERIAL
                           e.g. --headstage 1:64:ready:0x1234 --headstage 2:mcu
  --incomplete-timeout MS  how long the rest of a split request may take (default 500)

Control connection: one client at a time; a second connection is queued by the listen backlog
and served when the first has closed. A request is framed by its code and the code's fixed
length. An unknown code is answered with a failure reply and what is buffered behind it is
dropped; bytes waiting behind a complete request make it "Request too long"; a request whose rest
does not come within --incomplete-timeout is "Incomplete request". W over 100 and Y below 542 are
refused as value errors. A refused or failed command changes no state.

Control faults (the same as the management commands; colons stand for blanks):
  --fail-next CODE:STATUS:nul|nonul[:TEXT]   once: failure reply '4' or '5' with TEXT
  --close-before-reply CODE                  once: close instead of replying
  --close-mid-reply CODE:BYTES               once: send BYTES bytes of the reply, then close
  --stall-mid-reply CODE:BYTES               once: send BYTES bytes of the reply (0: none), then
                                             answer nothing more until the client closes
  --raw-reply CODE:HEX                       once: answer with exactly these bytes
  --payload-length CODE:N                    Z or V payload of N bytes
  --one-byte-per-write on|off                every reply byte in a write of its own
  --reply-delay MS                           wait before every reply
  --status-byte CODE:CHAR                    this status character on success (e.g. Z:3)
  --reply-text CODE:TEXT                     this success text in place of "OK"

Samples (tools/sim/sample_function.h, tools/sim/signal_function.h, docs/simulator.md):
  --signal SHAPE           sawtooth (default: every sample a known function of its stream and
                           index, which tavro verify checks) | sine[:F0[:STEP]] (Hz, default 100
                           and 0: channel key k at F0 + STEP * (k mod 64)) | noise (band-limited)
                           | spikes[:RATE] (a known spike RATE times a second per channel, default
                           20, on a noise floor); the digital ports keep the sawtooth
  --truth FILE             with spikes: a line "KEY INDEX" per spike sent, "# start KIND" at
                           every start of the streams
  --play RECORDING         serve a headstage recording of tavro record (RECORDING and
                           RECORDING.json) as the headstage streams, looping at its end, at its
                           rate; the device's serial and headstages as the recording names them
                           (options after it override them); streams it does not hold send 0

Data streams: the start byte 0x03, 0x01 or 0x05 arriving on the UDP port after its start command
(R, P, T) makes the device send, from port 49576 to the byte's sender, the headstage streams of
the loaded channel set, the panel analog stream 6400, or the six digital streams 6432 to 6437;
S, Q, U stop them. A start byte without its command sends nothing. Sample values: see
tools/sim/sample_function.h.
  --samples KIND:N                 samples per datagram (1 to 744); KIND is headstage,
                                   panel-analog or panel-digital (defaults 744, 736, 744)
  --payload-type KIND:BYTE         payload type byte (defaults 0x60, 0x60, 0x61)
  --start-sequence N               first sequence number after a start (default 0)
  --rate realtime|blast[:BUDGET]   real time (25 kHz per headstage and digital stream, panel at
                                   40 MHz / divider frames per second) or as fast as possible,
                                   BUDGET datagrams per start (default no limit)
Data faults, repeatable; K counts a stream's datagrams from 0 at its start:
  --data-fault KIND[:stream=ID][:from=K][:count=N][:every=M][:value=V]
      KIND: drop | duplicate | swap (with the next one) | truncate (to V bytes, default 13) |
            version (byte 0 = V, default 0x40) | marker | payload-type (V, default 0x63) |
            stream-id (V, default 6438) | oversize (V bytes, default 1600, at most 2048) |
            restart-sequence
      e.g. --data-fault drop:stream=320:from=10:count=5   --data-fault duplicate:every=100
  --drop-probability P[:SEED]      drop each datagram with probability P (seeded at every start)

Discovery (answers to the probe byte 0x04, by default 8 bytes: "TAVRO", NUL, serial):
  --discovery answer|silent
  --discovery-delay MS             answer MS ms late
  --discovery-other-port on|off    answer from another UDP port
  --discovery-size BYTES           answer size (may exceed 1500)

Everything given on the command line is the start configuration that a management "reset"
returns to.

Running:
  --seconds N              stop after N seconds (default: run until SIGINT or SIGTERM)
  --log FILE               JSON lines (one per request and event) to FILE instead of stdout
  --departures FILE        one line per data datagram sent: stream, time stamp, and the host's
                           UTC time in microseconds since the epoch just after it left
  --exit-with-parent       end when the parent process ends (for test wrappers)
  --help                   this text

Once listening, prints the line "ready ADDR" on stdout.
)";

// Command-line options that are management commands: the value's colons become blanks.
const char* const kManagementOptions[] = {"fail-next", "close-before-reply", "close-mid-reply", "stall-mid-reply", "raw-reply",
                                          "payload-length", "one-byte-per-write", "reply-delay",
                                          "status-byte", "reply-text", "samples", "payload-type",
                                          "start-sequence", "rate", "data-fault", "drop-probability",
                                          "discovery", "discovery-delay", "discovery-other-port",
                                          "discovery-size"};

// Ends the process with status 2, which callers can tell from status 1 for an exception while
// running. It does not return, so code behind a call may rely on the check having passed.
[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "tavro-sim: " << problem << "\n(see tavro-sim --help)\n";
  std::exit(2);
}

// "drop:stream=320:from=10" becomes "drop stream=320 from=10", the word form the management
// commands take. Colons inside a free text are replaced too, so the TEXT of --reply-text cannot
// contain one.
std::string ColonsToBlanks(std::string text) {
  for (char& c : text) {
    if (c == ':') c = ' ';
  }
  return text;
}

struct Options {
  tavrosim::SimulatorConfig config;
  std::uint16_t managementPort = tavrosim::kManagementPort;
  long seconds = -1;
  std::string logPath;
  std::string departuresPath;
  std::string truthPath;
  std::vector<std::string> startCommands;  // management commands, in the order given
  bool exitWithParent = false;
  bool help = false;
};

// Every option takes effect as it is read, so that a later one overrides an earlier one and the
// management commands keep their order.
Options ParseCommandLine(int argc, char** argv) {
  using tavrosim::ParseNumber;
  Options o;
  CLI::App app("tavro-sim");
  app.set_help_flag();
  auto value = [&](const std::string& name, std::function<void(const std::string&)> apply) {
    app.add_option_function<std::string>("--" + name, std::move(apply))->trigger_on_parse();
  };
  auto flag = [&](const std::string& names, std::function<void()> apply) {
    app.add_flag_callback(names, std::move(apply))->trigger_on_parse();
  };
  flag("-h,--help", [&] { o.help = true; });
  value("address", [&](const std::string& v) { o.config.address = v; });
  flag("--bind-any", [&] { o.config.address = "0.0.0.0"; });
  value("port", [&](const std::string& v) { o.config.port = static_cast<std::uint16_t>(ParseNumber(v, 0xFFFF)); });
  value("management-port", [&](const std::string& v) { o.managementPort = static_cast<std::uint16_t>(ParseNumber(v, 0xFFFF)); });
  value("serial", [&](const std::string& v) { o.config.serial = static_cast<std::uint16_t>(ParseNumber(v, 0xFFFF)); });
  value("protocol-version",
        [&](const std::string& v) { o.config.protocolVersion = static_cast<std::uint8_t>(ParseNumber(v, 0xFF)); });
  value("headstage", [&](const std::string& v) {
    auto [slot, record] = tavrosim::ParseHeadstageOption(v);
    o.config.headstages[static_cast<std::size_t>(slot - 1)] = record;
  });
  value("incomplete-timeout",
        [&](const std::string& v) { o.config.incompleteRequestTimeout = std::chrono::milliseconds(ParseNumber(v, 600000)); });
  value("seconds", [&](const std::string& v) { o.seconds = static_cast<long>(ParseNumber(v, 100000000)); });
  value("log", [&](const std::string& v) { o.logPath = v; });
  value("departures", [&](const std::string& v) { o.departuresPath = v; });
  value("truth", [&](const std::string& v) { o.truthPath = v; });
  value("signal", [&](const std::string& v) { o.config.data.source = tavrosim::MakeSignal(v); });
  value("play", [&](const std::string& v) {
    auto playback = std::make_shared<tavrosim::RecordingPlayback>(v);
    o.config.serial = playback->device().serial;
    o.config.headstages = playback->device().headstages;
    o.config.data.source = std::move(playback);
  });
  flag("--exit-with-parent", [&] { o.exitWithParent = true; });
  for (const char* name : kManagementOptions) {
    value(name, [&o, name](const std::string& v) { o.startCommands.push_back(std::string(name) + " " + ColonsToBlanks(v)); });
  }
  try {
    app.parse(argc, argv);
  } catch (const std::exception& e) {
    // --help answers whatever follows it.
    if (o.help) return o;
    const bool extra = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
    Usage(extra ? "unknown option " + app.remaining().front() : std::string(e.what()));
  }
  return o;
}

// The log's last line: what was sent, dropped and started per stream kind, the probes, the
// refused datagrams and the datagrams sent per stream.
tavrosim::LogEntry Summary(const tavrosim::DeviceState& state) {
  using tavrosim::LogEntry;
  // LogEntry is an ordered object, so the keys appear in the line in the order in which they are
  // assigned here.
  LogEntry summary{{"event", "summary"}};
  for (std::size_t k = 0; k < tavrosim::kStreamKinds; ++k) {
    summary[tavrosim::StreamKindName(static_cast<tavrosim::StreamKind>(k))] = {
        {"sent", state.datagramsSent[k]}, {"dropped", state.datagramsDropped[k]}, {"starts", state.startsReceived[k]}};
  }
  summary["probes"] = state.probesReceived;
  summary["other_datagrams"] = state.otherDatagramsReceived;
  // Created explicitly as an object so that a run that sent nothing logs {} here; a
  // default-constructed entry would be written as null.
  LogEntry streams = LogEntry::object();
  for (const auto& [stream, sent] : state.sentPerStream) streams[std::to_string(stream)] = sent;
  summary["streams"] = streams;
  return summary;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrosim;
  const Options options = ParseCommandLine(argc, argv);
  if (options.help) {
    std::cout << kHelp;
    return 0;
  }

  if (options.exitWithParent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;
  }
  // Block the stop signals in every thread; main waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  std::ofstream logFile;
  if (!options.logPath.empty()) {
    logFile.open(options.logPath, std::ios::out | std::ios::trunc);
    if (!logFile) Usage("cannot write " + options.logPath);
  }
  std::ostream& log = options.logPath.empty() ? std::cout : logFile;
  std::mutex logMutex;

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> departures(nullptr, std::fclose);
  if (!options.departuresPath.empty()) {
    departures.reset(std::fopen(options.departuresPath.c_str(), "w"));
    if (!departures) Usage("cannot write " + options.departuresPath);
    setvbuf(departures.get(), nullptr, _IOLBF, 0);  // readable while the simulator runs
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> truth(nullptr, std::fclose);
  if (!options.truthPath.empty()) {
    truth.reset(std::fopen(options.truthPath.c_str(), "w"));
    if (!truth) Usage("cannot write " + options.truthPath);
    setvbuf(truth.get(), nullptr, _IOLBF, 0);  // readable while the simulator runs
  }

  try {
    Simulator simulator(options.config);
    if (truth) {
      simulator.SetTruthLog([file = truth.get()](const std::string& line) { std::fprintf(file, "%s\n", line.c_str()); });
    }
    if (departures) {
      simulator.SetDepartureLog([file = departures.get()](std::uint32_t stream, std::uint32_t timestamp, std::int64_t departed) {
        std::fprintf(file, "%u %u %lld\n", stream, timestamp, static_cast<long long>(departed));
      });
    }
    std::unique_ptr<ManagementServer> management;
    if (options.managementPort != 0) {
      management = std::make_unique<ManagementServer>(simulator, options.config.address, options.managementPort);
    }
    for (const std::string& command : options.startCommands) {
      std::string reply = ExecuteManagementCommand(simulator, command);
      if (reply.rfind("ok", 0) != 0) Usage(command + ": " + reply);
    }
    simulator.KeepAsStartConfiguration();
    // The log is in place before "ready" is printed: a client starts at the ready line, and its
    // first request may be served at once. (The ready line shares stdout with the log's lines
    // when there is no --log file, hence the lock.)
    simulator.SetEventLog([&](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex);
      log << line << std::endl;
    });
    {
      std::lock_guard<std::mutex> lock(logMutex);
      std::cout << "ready " << options.config.address << std::endl;
    }

    if (options.seconds >= 0) {
      timespec limit{options.seconds, 0};
      sigtimedwait(&stopSignals, nullptr, &limit);
    } else {
      int signalNumber = 0;
      sigwait(&stopSignals, &signalNumber);
    }
    management.reset();
    simulator.SetEventLog(nullptr);
    log << Summary(simulator.State()).dump() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "tavro-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
