// tavro discover [--json]: the devices that answer the broadcast probe, one per line.
#include <nlohmann/json.hpp>

#include "tavro/device.h"

#include "commands.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

void DefineDiscover(CommandOptions& options) { options.AddFlag("--json", "print a JSON array"); }

// The argument check runs before the probe, so a mistyped command line ends without any network
// traffic. Finding no device is no failure: the text form then prints nothing, the JSON form
// prints an empty array, and both return 0.
int RunDiscover(const CommandOptions& options, std::ostream& out) {
  if (!options.positional().empty()) throw UsageError("discover takes no arguments, not '" + options.positional()[0] + "'");
  std::vector<std::string> devices = Attempt("discovering devices", [] { return tavro::Device::Discover(); });
  if (options.Flag("--json")) {
    // dump() without an indent keeps the array on one line, however many devices it holds.
    out << nlohmann::json(devices).dump() << "\n";
  } else {
    for (const std::string& device : devices) out << device << "\n";
  }
  return 0;
}

}  // namespace

const CommandDefinition kDiscoverCommand{
    "discover",
    "tavro discover [--json]\nLists the devices that answer a broadcast probe on the local segment, one per line.",
    "Each device that answers within half a second is listed by its reverse-lookup host name or its\n"
    "dotted address.\n",
    DefineDiscover, RunDiscover};

}  // namespace tavrotool
