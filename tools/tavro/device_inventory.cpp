/*
 * Builds a list of the device's modules and checks a recording's channel selection against it.
 * ReadInventory has Describe fill one entry per module name, opening most modules briefly to learn
 * their channels; a refused opening becomes a note in the entry. CheckSelection works from that
 * snapshot without asking the device again, and throws for the first module or channel that cannot
 * be recorded.
 */
#include "device_inventory.h"

#include <algorithm>
#include <iomanip>
#include <memory>
#include <sstream>

#include "device/headstage_table.h"
#include "foundation/critical_section.h"
#include "foundation/exceptions.h"
#include "foundation/wide_text.h"
#include "modules/serial_number_text.h"
#include "modules/tavro_module.h"
#include "device_connection.h"
#include "tool_failure.h"

namespace tavrotool {
namespace {

constexpr int kHeadstageSlots = 10;

std::string HeadstageKind(std::uint8_t type) {
  switch (type) {
    case tavro::kHeadstage64Type: return "64-channel headstage";
    case tavro::kHeadstageMCUType:
    case tavro::kHeadstageMCUType2: return "microcontroller headstage";
    default: return "empty slot";
  }
}

// setw pads only the next output, which is the number, so 5 becomes "0x05".
std::string Hex2(unsigned value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(2) << std::setfill('0') << value;
  return text.str();
}

// Works in two stages: the name settles the kind and, for headstages, the readiness; opening the
// module then supplies the channels. PanelAnalogOutput, AudioMonitorLineOutput and a headstage
// that is not ready return before the second stage.
ModuleEntry Describe(tavro::TavroDevice& device, const std::string& name) {
  ModuleEntry info;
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
    info.note = "listed by the device, not opened by this component";
    return info;
  } else if (name.rfind("Headstage", 0) == 0) {
    // Skips the nine letters of "Headstage". Names count slots from 1 and the table lookup from 0,
    // so Headstage3 is looked up with 2.
    int slot = std::stoi(name.substr(9));
    tavro::HeadstageRecord record = tavro::RecordOfSlot(device.headstageTable(), slot - 1);
    info.kind = HeadstageKind(record.type);
    info.ready = record.Ready();
    info.serial = tavro::Utf8FromWide(tavro::SerialNumberText(record.serial));
    if (!record.Ready()) {
      // The component's refusal adds nothing to this.
      info.note = "status " + Hex2(record.status) + ", ready flag " + std::to_string(record.ready);
      return info;
    }
  } else {
    info.kind = "unknown";
  }
  // Opening asks the device for its inventory again; a refusal is the component's own text.
  std::wstring wide = tavro::WideFromUtf8(name);
  try {
    // The unique_ptr releases the module at the end of this block, also when a later call throws.
    std::unique_ptr<tavro::TavroModule> module = device.OpenModule(wide.c_str());
    for (const std::wstring& channel : module->Channels()) info.channels.push_back(tavro::Utf8FromWide(channel));
    std::string serial = tavro::Utf8FromWide(module->SerialNumber());
    // A headstage already has the serial number from its table record, which an empty answer must
    // not overwrite.
    if (!serial.empty()) info.serial = serial;
    // Reached only after the opening, the channel list and the serial number have all succeeded;
    // CheckSelection refuses a module without it.
    info.openable = true;
  } catch (const tavro::MzException& e) {
    // An earlier note stays in front of the component's text, separated by a semicolon.
    info.note = info.note.empty() ? e.message() : info.note + "; " + e.message();
  }
  return info;
}

// "ai1 to ai64", or the names themselves when they are not one numbered run.
std::string ChannelRange(const std::vector<std::string>& channels) {
  if (channels.size() == 1) return channels[0];
  const std::string& first = channels.front();
  std::size_t digits = first.find_first_of("0123456789");
  std::string prefix = first.substr(0, digits);
  // Compares the first name, the last name and the count: with 64 names from ai1 to ai64 the
  // prefix is "ai", and "ai" plus 64 matches the last.
  if (digits != std::string::npos && first.substr(digits) == "1" && channels.back() == prefix + std::to_string(channels.size()))
    return first + " to " + channels.back();
  std::string list;
  for (const std::string& c : channels) list += (list.empty() ? "" : ", ") + c;
  return list;
}

std::string HeadstageList(const DeviceInventory& inventory) {
  std::string list;
  for (const ModuleEntry& m : inventory.modules) {
    // Tests whether a readiness is recorded, not whether it is true, so headstages that are not
    // ready are listed too. Describe records one for headstages only.
    if (m.ready) list += (list.empty() ? "" : ", ") + m.name;
  }
  return list.empty() ? "the device has no headstage" : "headstages: " + list;
}

// The slot number of "HeadstageN" written with decimal digits only; 0 otherwise.
int SlotOf(const std::string& module) {
  // The name must begin with "Headstage", since substr throws when the text is shorter than nine
  // characters. Both uses in CheckSelection ensure this first.
  std::string digits = module.substr(9);
  // The limit of three digits keeps stoi within range.
  if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return 0;
  return std::stoi(digits);
}

}  // namespace

// The pointer refers into modules and holds only while that vector is unchanged.
const ModuleEntry* DeviceInventory::Find(const std::string& name) const {
  for (const ModuleEntry& m : modules) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

DeviceInventory ReadInventory(DeviceConnection& connection) {
  tavro::TavroDevice& device = connection.device();
  DeviceInventory inventory;
  inventory.host = connection.host();
  // Held until return, so the serial number, the name list and each Describe call are covered by
  // one hold of the device lock.
  tavro::CriticalSection::Guard guard(device.lock());
  inventory.serial = tavro::Utf8FromWide(device.SerialNumber());
  tavro::NameList names = device.InstalledModules();
  for (const std::wstring& name : names) inventory.modules.push_back(Describe(device, tavro::Utf8FromWide(name)));
  return inventory;
}

// The tests run from presence through readiness and opening to the single channels, so the message
// names the earliest cause.
void CheckSelection(const DeviceInventory& inventory, const ChannelSelection& selection) {
  for (const ModuleChannels& entry : selection.modules) {
    const ModuleEntry* module = inventory.Find(entry.module);
    if (module == nullptr && entry.module.rfind("Headstage", 0) == 0) {
      int slot = SlotOf(entry.module);
      // SlotOf gives 0 for a malformed number, so "HeadstageX" gets the same message as
      // "Headstage11".
      if (slot < 1 || slot > kHeadstageSlots)
        throw ToolFailure("cannot record " + entry.module + ": headstage slots are Headstage1 to Headstage10 (" +
                          HeadstageList(inventory) + ")");
      throw ToolFailure("cannot record " + entry.module + ": no headstage in slot " + std::to_string(slot) + " (" +
                        HeadstageList(inventory) + ")");
    }
    if (module == nullptr) throw ToolFailure("cannot record " + entry.module + ": the device has no such module");
    // Panel modules have no recorded readiness and skip this test. For a headstage the note holds
    // the status and ready flag written by Describe.
    if (module->ready && !*module->ready)
      throw ToolFailure("cannot record " + entry.module + ": the " + module->kind + " in slot " +
                        std::to_string(SlotOf(entry.module)) + " is not ready (" + module->note + ")");
    if (!module->openable) throw ToolFailure("cannot record " + entry.module + ": " + module->note);
    for (const std::string& channel : entry.channels) {
      if (std::find(module->channels.begin(), module->channels.end(), channel) == module->channels.end())
        throw ToolFailure("cannot record " + QualifiedChannelName(entry.module, channel) + ": " + entry.module +
                          " has the channels " + ChannelRange(module->channels));
    }
  }
}

}  // namespace tavrotool
