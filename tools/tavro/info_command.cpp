// tavro info HOST [--json]: who the device is and what is plugged into it.
#include <iomanip>
#include <optional>
#include <sstream>

#include "device/headstage_table.h"
#include "foundation/critical_section.h"
#include "foundation/exceptions.h"
#include "foundation/wide_text.h"
#include "modules/serial_number_text.h"
#include "modules/tavro_module.h"
#include "arguments.h"
#include "commands.h"
#include "device_connection.h"
#include "json_value.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

struct ModuleInfo {
  std::string name;
  std::string kind;
  bool openable = true;           // false for the modules this component lists but does not open
  std::optional<bool> ready;      // headstages only
  std::string serial;             // empty when the module has none
  std::optional<std::size_t> channels;
  std::string note;               // why it could not be opened, or what its channel stands for
};

std::string HeadstageKind(std::uint8_t type) {
  switch (type) {
    case tavro::kHeadstage64Type: return "64-channel headstage";
    case tavro::kHeadstageMCUType:
    case tavro::kHeadstageMCUType2: return "microcontroller headstage";
    default: return "empty slot";
  }
}

std::string Hex2(unsigned value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(2) << std::setfill('0') << value;
  return text.str();
}

ModuleInfo Describe(tavro::TavroDevice& device, const std::string& name) {
  ModuleInfo info;
  info.name = name;
  if (name == "PanelAnalogInput") {
    info.kind = "front-panel analog input";
    info.note = "ai1-ai32 carries all 32 inputs";
  } else if (name == "PanelDigitalIO") {
    info.kind = "front-panel digital I/O";
  } else if (name == "AudioMonitorSpeaker") {
    info.kind = "audio monitor speaker";
  } else if (name == "PanelAnalogOutput" || name == "AudioMonitorLineOutput") {
    info.kind = name == "PanelAnalogOutput" ? "front-panel analog output" : "audio monitor line output";
    info.openable = false;
    info.note = "listed by the device, not opened by this component";
    return info;
  } else if (name.rfind("Headstage", 0) == 0) {
    int slot = std::stoi(name.substr(9));
    tavro::HeadstageRecord record = tavro::RecordOfSlot(device.headstageTable(), slot - 1);
    info.kind = HeadstageKind(record.type);
    info.ready = record.Ready();
    info.serial = tavro::Utf8FromWide(tavro::SerialNumberText(record.serial));
    if (!record.Ready()) {
      info.note = "status " + Hex2(record.status) + ", ready flag " + std::to_string(record.ready);
    }
  } else {
    info.kind = "unknown";
  }
  // Opening asks the device for its inventory again; a refusal is the component's own text.
  std::wstring wide = tavro::WideFromUtf8(name);
  try {
    std::unique_ptr<tavro::TavroModule> module = device.OpenModule(wide.c_str());
    info.channels = module->Channels().size();
    std::string serial = tavro::Utf8FromWide(module->SerialNumber());
    if (!serial.empty()) info.serial = serial;
  } catch (const tavro::MzException& e) {
    info.note = info.note.empty() ? e.message() : info.note + "; " + e.message();
  }
  return info;
}

}  // namespace

int RunInfo(const std::vector<std::string>& words, std::ostream& out) {
  Arguments arguments = ParseArguments(words, {}, {"--json"});
  if (arguments.positional.size() != 1) throw UsageError("info needs exactly one HOST");
  DeviceConnection connection(arguments.positional[0]);
  tavro::TavroDevice& device = connection.device();

  std::string serial;
  std::vector<ModuleInfo> modules;
  {
    tavro::CriticalSection::Guard guard(device.lock());
    serial = tavro::Utf8FromWide(device.SerialNumber());
    tavro::NameList names = device.InstalledModules();
    for (const std::wstring& name : names) modules.push_back(Describe(device, tavro::Utf8FromWide(name)));
  }

  if (arguments.Flag("--json")) {
    JsonValue json = JsonValue::Object();
    json.Set("host", connection.host());
    json.Set("serial_number", serial);
    json.Set("protocol_version", 0);
    json.Set("protocol_compatible", true);
    JsonValue list = JsonValue::Array();
    for (const ModuleInfo& m : modules) {
      JsonValue module = JsonValue::Object();
      module.Set("name", m.name);
      module.Set("kind", m.kind);
      module.Set("openable", m.openable);
      module.Set("ready", m.ready ? JsonValue(*m.ready) : JsonValue());
      module.Set("serial_number", m.serial.empty() ? JsonValue() : JsonValue(m.serial));
      module.Set("channels", m.channels ? JsonValue(static_cast<unsigned long long>(*m.channels)) : JsonValue());
      if (!m.note.empty()) module.Set("note", m.note);
      list.Push(module);
    }
    json.Set("modules", list);
    out << json.Serialize() << "\n";
    return 0;
  }

  out << "device         " << connection.host() << "\n"
      << "serial number  " << serial << "\n"
      << "protocol       data exchange protocol 0 (compatible)\n\n";
  out << std::left << std::setw(24) << "MODULE" << std::setw(28) << "KIND" << std::setw(11) << "STATE"
      << std::setw(8) << "SERIAL" << "CHANNELS\n";
  for (const ModuleInfo& m : modules) {
    std::string state = m.ready ? (*m.ready ? "ready" : "not ready") : (m.openable ? "present" : "-");
    std::string channels = m.channels ? std::to_string(*m.channels) : "-";
    out << std::left << std::setw(24) << m.name << std::setw(28) << m.kind << std::setw(11) << state << std::setw(8)
        << (m.serial.empty() ? "-" : m.serial) << channels;
    if (!m.note.empty()) out << "  (" << m.note << ")";
    out << "\n";
  }
  return 0;
}

}  // namespace tavrotool
