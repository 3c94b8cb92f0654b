// tavro: a command-line client of Tavro devices.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tavro/error.h"

#include "commands.h"
#include "console.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace {

const char kHelp[] = R"(usage: tavro COMMAND [ARGUMENT]...
A command-line client of Tavro devices.

  tavro discover [--broadcast ADDR]... [--json]
      Lists the devices that answer a broadcast probe, one per line: address and serial number.
  tavro info HOST [--json]
      The device's serial number, its data exchange protocol, and its modules with their
      kind, readiness, serial number and channel count.
  tavro record HOST CHANNELS... [--seconds N] --out FILE [--force] [--mask] [--rate HZ] [--json] [--quiet]
      Records N seconds (or until Ctrl-C) into FILE, 16-bit samples with channels interleaved,
      and a sidecar FILE.json that describes them; channels of several kinds into one file per kind.
  tavro monitor HOST CHANNELS... [--rate HZ] [--period S] [--once] [--json]
      Shows the channels live: RMS, minimum, maximum, a level bar and a sparkline each, and
      the datagrams received and lost; q or Ctrl-C leaves. --json writes JSON Lines.
  tavro verify FILE [--sidecar PATH] [--json]
      Checks a recording made from tavro-sim, the device simulator, sample by sample.
  tavro serve HOST CHANNELS... [--rate HZ] [--bind ENDPOINT]... [--keys DIR | --open] [--queue S]
              [--http ADDR:PORT]
      Serves the channels to many consumers at once (a hub over ZeroMQ, Linux only), which
      open tcp://HOST:PORT in place of the device; Ctrl-C or SIGTERM ends it.
  tavro keys DIR NAME
      Makes a CURVE key pair for a consumer of a hub served with --keys.
  tavro view HOST CHANNELS... [--rate HZ] [--http ADDR:PORT] [--open]
      Shows the channels as live traces in a browser (Linux), at the address it prints.
  tavro --version
      The tool's version.

`tavro COMMAND --help` describes a command and its options. HOST is a host name or a dotted
IPv4 address (the device port is 49576), or a hub's tcp://HOST:PORT (served by tavro serve).
Numbers are written in decimal (10, 2.5).
Exit status: 0 on success (a recording or a monitor ended by Ctrl-C or SIGTERM included), 1
when the device, the component or a file fails, 2 for a bad command line.
)";

// The position here ties a command to its options: main builds `options` in this order and later
// runs kCommands[i] with options[i].
const tavrotool::CommandDefinition* const kCommands[] = {&tavrotool::kDiscoverCommand, &tavrotool::kInfoCommand,
                                                          &tavrotool::kRecordCommand, &tavrotool::kMonitorCommand,
                                                          &tavrotool::kVerifyCommand, &tavrotool::kServeCommand,
                                                          &tavrotool::kKeysCommand, &tavrotool::kViewCommand};

// Standard output is flushed first so that what the command already wrote comes before the error
// when both go to one place. The hint carries its own line end.
int Fail(const std::string& text, int status, const std::string& hint = "") {
  std::cout.flush();
  std::cerr << "tavro: " << text << "\n" << hint;
  return status;
}

}  // namespace

// Picks one command, parses its arguments and turns the outcome into the exit status: the
// command's own result, 2 for a UsageError, 1 for the other failures caught below. All the
// commands are defined before parsing, though at most one runs.
int main(int argc, char** argv) {
  using namespace tavrotool;
  // Without a command the help counts as an error message: it goes to standard error with status
  // 2, where --help writes it to standard output with 0.
  if (argc < 2) {
    std::cerr << kHelp;
    return 2;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (first == "--version") {
    std::cout << "tavro " << TAVRO_TOOL_VERSION << "\n";
    return 0;
  }
  // Output into a pipe whose reader has gone is a failure of the command, reported in order.
  IgnoreBrokenPipes();
  CLI::App tavro{"A command-line client of Tavro devices.", "tavro"};
  tavro.require_subcommand(1);
  // Held by pointer, so that the CommandOptions objects stay where they are while the vector
  // grows.
  std::vector<std::unique_ptr<CommandOptions>> options;
  const CommandDefinition* chosen = nullptr;
  for (const CommandDefinition* command : kCommands) {
    options.push_back(std::make_unique<CommandOptions>(tavro, command->name, command->summary, command->details));
    command->define(*options.back());
    if (first == command->name) chosen = command;
  }
  const std::string hint = chosen ? std::string("(see tavro ") + chosen->name + " --help)\n" : "(see tavro --help)\n";
  try {
    // Tested before parsing, so that an unknown first word gets this message rather than one from
    // CLI11.
    if (chosen == nullptr) throw UsageError("unknown command '" + first + "'");
    try {
      // CLI11's parse errors are turned into UsageError here, so that the outer handlers give them
      // status 2 and the hint. CallForHelp and ArgumentMismatch derive from ParseError and must be
      // caught before it.
      tavro.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      // CLI11 hands this on to the subcommand that was parsed, so `tavro info --help` prints the
      // help of info.
      std::cout << tavro.help();
      return 0;
    } catch (const CLI::ArgumentMismatch& e) {
      // The only mismatch left with one value per occurrence: a value option at the very end.
      std::string text = e.what();
      // Keeps the text up to the first colon, the option's name: `--rate: ...` becomes `--rate
      // needs a value`. Without a colon the whole text stays.
      throw UsageError(text.substr(0, text.find(':')) + " needs a value");
    } catch (const CLI::ParseError& e) {
      throw UsageError(e.what());
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (!options[i]->chosen()) continue;
      // Check comes before run, so that whatever it throws ends the command before it has started.
      options[i]->Check();
      return kCommands[i]->run(*options[i], std::cout);
    }
    throw UsageError("unknown command '" + first + "'");
  } catch (const UsageError& e) {
    return Fail(e.what(), 2, hint);
  } catch (const ToolFailure& e) {
    return Fail(e.what(), 1);
  } catch (const tavro::Error& e) {
    return Fail(e.what(), 1);
  } catch (const std::exception& e) {
    return Fail(e.what(), 1);
  }
}
