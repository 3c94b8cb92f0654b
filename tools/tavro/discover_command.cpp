// tavro discover [--broadcast ADDR]... [--json]: the devices that answer the discovery probe, one
// per line, with their serial numbers.
#include <iostream>

#include <nlohmann/json.hpp>

#include "tavro/device.h"
#include "tavro/error.h"

#include "commands.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

// Being repeatable, --broadcast may pass Check() with several values, and RunDiscover hands them
// all to one search.
void DefineDiscover(CommandOptions& options) {
  options.AddRepeatedValue("--broadcast", "ADDR",
                           "send the probe to ADDR (dotted IPv4, such as a network's broadcast address 10.77.0.255); "
                           "repeatable; default the limited broadcast 255.255.255.255");
  options.AddFlag("--json", "print a JSON array");
}

// The search finishes before anything is written, so a failure raised by it leaves `out`
// untouched. Both output forms then walk the same list in the order it was returned.
int RunDiscover(const CommandOptions& options, std::ostream& out) {
  if (!options.positional().empty()) throw UsageError("discover takes no arguments, not '" + options.positional()[0] + "'");
  std::vector<tavro::FoundDevice> devices;
  try {
    // Without --broadcast this passes an empty list.
    devices = tavro::Device::Find(options.Values("--broadcast"));
  } catch (const tavro::InvalidArgument& e) {
    // A refused address is the caller's mistake and becomes a UsageError; the library's other
    // errors become a ToolFailure.
    throw UsageError(std::string("--broadcast: ") + e.what());
  } catch (const tavro::Error& e) {
    throw ToolFailure(std::string("discovering devices: ") + e.what());
  }
  if (options.Flag("--json")) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const tavro::FoundDevice& d : devices) {
      nlohmann::ordered_json device{{"address", d.address}, {"host", d.host}};
      // The serial_number key is present for every device, null when the serial is empty, while
      // "problem" appears only when there is text for it.
      device["serial_number"] = d.serial.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.serial);
      if (!d.problem.empty()) device["problem"] = d.problem;
      json.push_back(device);
    }
    // Printed on one line; with no devices it is still a valid array, [].
    out << json.dump() << "\n";
  } else {
    for (const tavro::FoundDevice& d : devices) {
      out << d.address << "  serial " << (d.serial.empty() ? "unknown (" + d.problem + ")" : d.serial);
      // The host is left out when it merely repeats the address.
      if (d.host != d.address) out << "  " << d.host;
      out << "\n";
    }
  }
  // This goes to the error stream so that JSON on standard output stays parseable, and finding
  // nothing still counts as success.
  if (devices.empty()) std::cerr << "tavro: no device answered within 0.5 s\n";
  return 0;
}

}  // namespace

// A const object at namespace scope is normally local to its source file; the extern declaration
// in commands.h is what makes this one visible to others.
const CommandDefinition kDiscoverCommand{
    "discover",
    "tavro discover [--broadcast ADDR]... [--json]\nLists the devices that answer a broadcast probe, one per line: address, serial number, host name.",
    "Each device that answers within half a second is listed by its address, its serial number (the\n"
    "device is opened briefly to ask for it) and its reverse-lookup host name when it has one. The\n"
    "probe goes to the limited broadcast 255.255.255.255, which leaves by the default route; a device\n"
    "behind another network card needs that network's broadcast address (--broadcast 10.77.0.255),\n"
    "and --broadcast may also name a device's own address. When nobody answers, \"no device answered\n"
    "within 0.5 s\" goes to the error stream (status 0).\n",
    DefineDiscover, RunDiscover};

}  // namespace tavrotool
