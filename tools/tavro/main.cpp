// tavro: a command-line client of Tavro devices, built on the component's own core.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "commands.h"
#include "json_value.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace {

const char kHelp[] = R"(usage: tavro COMMAND [ARGUMENT]...
A command-line client of Tavro devices.

  tavro discover [--json]
      Lists the devices that answer a broadcast probe on the local segment, one per line.

  tavro info HOST [--json]
      The device's serial number, its data exchange protocol, and its modules with their
      kind, readiness, serial number and channel count.

  tavro record HOST CHANNELS... --seconds N --out FILE [--rate HZ] [--json] [--quiet]
      Records N seconds into FILE: 16-bit little-endian samples, channels interleaved (one
      row per sample time, channels in the order given), and a sidecar FILE.json with the
      sample rate, the channels, the samples written, the datagrams lost per stream and every
      range that was filled in for lost data. CHANNELS, all of one kind:
        Headstage1/ai1-64  Headstage2/ai1,ai5,ai9-12  Headstage3   (headstage inputs, 25 kHz)
        PanelAnalogInput/ai1-ai32 --rate 10000    (the 32 front-panel inputs, 610 Hz to 73.6 kHz)
        PanelDigitalIO/port1-6                    (front-panel digital ports, 25 kHz)
      A progress line is shown when standard output is a terminal; Ctrl-C stops the recording
      early and still leaves a valid file and sidecar. --json prints the summary as JSON.

  tavro verify FILE [--json]
      Checks a recording made from tavro-sim, the device simulator, sample by sample against
      the simulator's sample function, skipping the ranges the sidecar lists as filled.

HOST is a host name or a dotted IPv4 address; the device port is 49576.
Exit status: 0 on success, 1 when the device, the component or a file fails, 2 for a bad
command line.
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrotool;
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    std::cerr << kHelp;
    return 2;
  }
  const std::string command = words[0];
  words.erase(words.begin());
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << kHelp;
      return 0;
    }
    if (command == "discover") return RunDiscover(words, std::cout);
    if (command == "info") return RunInfo(words, std::cout);
    if (command == "record") return RunRecord(words, std::cout);
    if (command == "verify") return RunVerify(words, std::cout);
    throw UsageError("unknown command '" + command + "'");
  } catch (const UsageError& e) {
    std::cout.flush();
    std::cerr << "tavro: " << e.what() << "\n(see tavro --help)\n";
    return 2;
  } catch (const ToolFailure& e) {
    std::cout.flush();
    std::cerr << "tavro: " << e.what() << "\n";
    return 1;
  } catch (const tavro::MzException& e) {
    std::cout.flush();
    std::cerr << "tavro: " << e.message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "tavro: " << e.what() << "\n";
    return 1;
  }
}
