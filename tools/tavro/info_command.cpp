// tavro info HOST [--json]: who the device is and what is plugged into it.
#include <iomanip>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "device_connection.h"
#include "device_inventory.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

void DefineInfo(CommandOptions& options) {
  options.AddPositionals("HOST", "the device: a host name or a dotted IPv4 address");
  options.AddFlag("--json", "print the same as a JSON object");
}

nlohmann::ordered_json ToJson(const DeviceInventory& inventory) {
  nlohmann::ordered_json json{{"host", inventory.host},
                              {"serial_number", inventory.serial},
                              {"protocol_version", inventory.protocolVersion},
                              {"protocol_compatible", true},
                              {"modules", nlohmann::ordered_json::array()}};
  for (const ModuleEntry& m : inventory.modules) {
    nlohmann::ordered_json module{{"name", m.name}, {"kind", m.kind}, {"openable", m.openable}};
    module["ready"] = m.ready ? nlohmann::ordered_json(*m.ready) : nullptr;
    module["serial_number"] = m.serial.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(m.serial);
    module["channels"] = m.openable ? nlohmann::ordered_json(m.channels.size()) : nullptr;
    if (!m.note.empty()) module["note"] = m.note;
    json["modules"].push_back(module);
  }
  return json;
}

int RunInfo(const CommandOptions& options, std::ostream& out) {
  if (options.positional().size() != 1) throw UsageError("info needs exactly one HOST");
  DeviceConnection connection(options.positional()[0]);
  DeviceInventory inventory = ReadInventory(connection);
  if (options.Flag("--json")) {
    out << ToJson(inventory).dump(2) << "\n";
    return 0;
  }
  out << "device         " << inventory.host << "\n"
      << "serial number  " << inventory.serial << "\n"
      << "protocol       data exchange protocol " << inventory.protocolVersion << " (compatible)\n\n";
  out << std::left << std::setw(24) << "MODULE" << std::setw(28) << "KIND" << std::setw(11) << "STATE"
      << std::setw(8) << "SERIAL" << "CHANNELS\n";
  for (const ModuleEntry& m : inventory.modules) {
    std::string state = m.ready ? (*m.ready ? "ready" : "not ready") : (m.openable ? "present" : "-");
    std::string channels = m.openable ? std::to_string(m.channels.size()) : "-";
    out << std::left << std::setw(24) << m.name << std::setw(28) << m.kind << std::setw(11) << state << std::setw(8)
        << (m.serial.empty() ? "-" : m.serial) << channels;
    if (!m.note.empty()) out << "  (" << m.note << ")";
    out << "\n";
  }
  return 0;
}

}  // namespace

const CommandDefinition kInfoCommand{
    "info",
    "tavro info HOST [--json]\nThe device's serial number, its data exchange protocol, and its modules with their kind,\n"
    "readiness, serial number and channel count.",
    "A module that cannot be opened (a headstage that is not ready, the outputs this component does\n"
    "not open) shows no channel count and is marked \"openable\": false in the JSON.\n",
    DefineInfo, RunInfo};

}  // namespace tavrotool
