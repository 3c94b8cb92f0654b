// tavro discover [--json]: the devices that answer the broadcast probe, one per line.
#include <nlohmann/json.hpp>

#include "discovery/device_discovery.h"
#include "foundation/wide_text.h"
#include "foundation/winsock_startup.h"
#include "commands.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

void DefineDiscover(CommandOptions& options) { options.AddFlag("--json", "print a JSON array"); }

int RunDiscover(const CommandOptions& options, std::ostream& out) {
  if (!options.positional().empty())
    throw UsageError("discover takes no arguments, not '" + options.positional()[0] + "'");
  std::vector<std::wstring> devices = Attempt("discovering devices", [] {
    tavro::WinsockStartup winsock;
    return tavro::DiscoverDevices();
  });
  nlohmann::json list = nlohmann::json::array();
  for (const std::wstring& device : devices) list.push_back(tavro::Utf8FromWide(device));
  if (options.Flag("--json")) {
    out << list.dump() << "\n";
  } else {
    for (const auto& device : list) out << device.get<std::string>() << "\n";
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
