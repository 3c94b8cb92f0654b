// tavro discover [--json]: the devices that answer the broadcast probe, one per line.
#include "foundation/winsock_startup.h"
#include "foundation/wide_text.h"
#include "discovery/device_discovery.h"
#include "arguments.h"
#include "commands.h"
#include "json_value.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {

int RunDiscover(const std::vector<std::string>& words, std::ostream& out) {
  Arguments arguments = ParseArguments(words, {}, {"--json"});
  if (!arguments.positional.empty()) throw UsageError("discover takes no arguments, not '" + arguments.positional[0] + "'");
  std::vector<std::wstring> devices = Attempt("discovering devices", [] {
    tavro::WinsockStartup winsock;
    return tavro::DiscoverDevices();
  });
  if (arguments.Flag("--json")) {
    JsonValue list = JsonValue::Array();
    for (const std::wstring& device : devices) list.Push(tavro::Utf8FromWide(device));
    out << list.Serialize(0) << "\n";
  } else {
    for (const std::wstring& device : devices) out << tavro::Utf8FromWide(device) << "\n";
  }
  return 0;
}

}  // namespace tavrotool
