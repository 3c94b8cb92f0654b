// tavro info HOST [--json]: who the device is and what is plugged into it.
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tavro/device.h"

#include "commands.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

// Decides whether `ready` means anything for a module: the note, the JSON and the table all
// consult it before showing readiness.
bool IsHeadstage(const tavro::ModuleInfo& m) {
  return m.kind == tavro::ModuleKind::Headstage64 || m.kind == tavro::ModuleKind::HeadstageMCU;
}

bool IsOutput(const tavro::ModuleInfo& m) {
  return m.kind == tavro::ModuleKind::PanelAnalogOutput || m.kind == tavro::ModuleKind::AudioMonitorLineOutput;
}

// Why a module has no channel count, or what its channels stand for.
std::string Note(const tavro::ModuleInfo& m) {
  // This test comes first so that a headstage that is not ready shows its raw status even when the
  // module also carries a refusal text.
  if (IsHeadstage(m) && !m.ready) {
    std::ostringstream text;
    // The conversion to unsigned prints a number even for a byte-sized field, which a stream would
    // otherwise show as a character. A status of 5 reads "0x05"; std::dec then returns the ready
    // flag to decimal.
    text << "status 0x" << std::hex << std::setw(2) << std::setfill('0') << unsigned(m.slotStatus) << std::dec
         << ", ready flag " << unsigned(m.slotReadyFlag);
    return text.str();
  }
  if (m.kind == tavro::ModuleKind::PanelAnalogInput) return "inputs ai1-ai32, opened together";
  if (IsOutput(m)) return "output: not opened by this component";
  // Only modules that matched none of the cases above get here, so the refusal text is the
  // fallback explanation.
  if (!m.openable) return m.refusal;
  return "";
}

// The inputs a module records: the front panel's 32 travel as one channel of the component.
std::size_t Inputs(const tavro::ModuleInfo& m) {
  return m.kind == tavro::ModuleKind::PanelAnalogInput ? 32 : m.channels.size();
}

void DefineInfo(CommandOptions& options) {
  options.AddPositionals("HOST", "the device: a host name or a dotted IPv4 address");
  options.AddFlag("--json", "print the same as a JSON object");
}

int RunInfo(const CommandOptions& options, std::ostream& out) {
  if (options.positional().size() != 1) throw UsageError("info needs exactly one HOST");
  const std::string host = options.positional()[0];
  // The device is opened and its modules are read before any output, so a failure raised in either
  // step leaves `out` empty.
  tavro::Device device = Attempt("", [&] { return tavro::Device::Open(host); });
  std::vector<tavro::ModuleInfo> modules = Attempt("cannot read the modules of " + host, [&] { return device.Modules(); });
  if (options.Flag("--json")) {
    // "modules" starts as an explicit empty array, so a device without modules gives [] and not
    // null.
    nlohmann::ordered_json json{{"host", host},
                                {"serial_number", device.Serial()},
                                {"protocol_version", device.ProtocolVersion()},
                                {"protocol_compatible", true},
                                {"modules", nlohmann::ordered_json::array()}};
    for (const tavro::ModuleInfo& m : modules) {
      nlohmann::ordered_json module{{"name", m.name}, {"kind", tavro::ModuleKindName(m.kind)}, {"openable", m.openable}};
      // Null marks a module to which readiness does not apply, as distinct from false for a
      // headstage that is not ready.
      module["ready"] = IsHeadstage(m) ? nlohmann::ordered_json(m.ready) : nullptr;
      module["serial_number"] = m.serial.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(m.serial);
      // Null means the module cannot be opened, which keeps it apart from an openable module with
      // 0 channels.
      module["channels"] = m.openable ? nlohmann::ordered_json(Inputs(m)) : nullptr;
      if (std::string note = Note(m); !note.empty()) module["note"] = note;
      json["modules"].push_back(module);
    }
    out << json.dump(2) << "\n";
    return 0;
  }
  out << "device         " << host << "\n"
      << "serial number  " << device.Serial() << "\n"
      << "protocol       data exchange protocol " << device.ProtocolVersion() << " (compatible)\n\n";
  // std::left stays in force, but setw applies only to the next item, so each column sets its own
  // width. "Headstage1" gets 14 spaces to fill 24; a longer text is not cut and pushes the rest of
  // its row to the right.
  out << std::left << std::setw(24) << "MODULE" << std::setw(28) << "KIND" << std::setw(11) << "STATE"
      << std::setw(8) << "SERIAL" << "CHANNELS\n";
  for (const tavro::ModuleInfo& m : modules) {
    // Headstages show their readiness; other modules show "present" when they can be opened and
    // "-" when not.
    std::string state = IsHeadstage(m) ? (m.ready ? "ready" : "not ready") : (m.openable ? "present" : "-");
    std::string channels = m.openable ? std::to_string(Inputs(m)) : "-";
    out << std::left << std::setw(24) << m.name << std::setw(28) << tavro::ModuleKindName(m.kind) << std::setw(11) << state
        << std::setw(8) << (m.serial.empty() ? "-" : m.serial) << channels;
    // The note comes after the last column, so its length cannot disturb the alignment.
    if (std::string note = Note(m); !note.empty()) out << "  (" << note << ")";
    out << "\n";
  }
  return 0;
}

}  // namespace

// The values follow the field order of CommandDefinition: name, summary, details, then the
// functions for registering options and for running.
const CommandDefinition kInfoCommand{
    "info",
    "tavro info HOST [--json]\nThe device's serial number, its data exchange protocol, and its modules with their kind,\n"
    "readiness, serial number and channel count.",
    "A module that cannot be opened (a headstage that is not ready, the outputs this component does\n"
    "not open) shows no channel count and is marked \"openable\": false in the JSON. The front\n"
    "panel's 32 analog inputs are opened together (PanelAnalogInput/ai1-ai32).\n",
    DefineInfo, RunInfo};

}  // namespace tavrotool
