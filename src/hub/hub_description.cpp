/*
 * Writes a HubDescription as JSON text and reads it back, refusing text that does not fit. ToJson
 * and FromJson mirror each other through helpers for kinds and modules, so a key changed on one
 * side has to change on the other. Reading goes through Fields, which checks presence, type and
 * range and carries the object's path, so that a refusal names the spot, such as
 * kinds[0].streams[2].columns. Keys that are not asked for are ignored, and the first misfit ends
 * the reading with an exception.
 */
#include "hub/hub_description.h"

#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "tavro/error.h"

namespace tavro::hub {
namespace {

using Json = nlohmann::ordered_json;

const char* SampleKindName(SampleKind kind) { return kind == SampleKind::UInt16 ? "uint16" : "int16"; }

const ModuleKind kModuleKinds[] = {ModuleKind::Headstage64,       ModuleKind::HeadstageMCU,
                                   ModuleKind::PanelAnalogInput,  ModuleKind::PanelAnalogOutput,
                                   ModuleKind::PanelDigitalIO,    ModuleKind::AudioMonitorSpeaker,
                                   ModuleKind::AudioMonitorLineOutput};

// Being noreturn lets NumberOf and the name lookups end in a call to it without returning a value.
[[noreturn]] void Refuse(const std::string& path, const std::string& what) {
  throw Error("hub description: " + path + " " + what);
}

// Reads fields of one JSON object, naming the path of any that is missing or of the wrong type.
class Fields {
 public:
  // Keeps a reference, not a copy: the JSON value has to outlive the reader.
  Fields(const Json& object, std::string path) : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) Refuse(path_, "is not an object");
  }
  const Json& At(const std::string& name) const {
    auto found = object_.find(name);
    if (found == object_.end()) Refuse(Path(name), "is missing");
    return *found;
  }
  std::string Path(const std::string& name) const { return path_.empty() ? name : path_ + "." + name; }
  std::string Text(const std::string& name) const {
    const Json& value = At(name);
    if (!value.is_string()) Refuse(Path(name), "is not a text");
    return value.get<std::string>();
  }
  bool Flag(const std::string& name) const {
    const Json& value = At(name);
    if (!value.is_boolean()) Refuse(Path(name), "is not true or false");
    return value.get<bool>();
  }
  template <typename T>
  T Number(const std::string& name, std::int64_t least, std::uint64_t most) const {
    return NumberOf<T>(At(name), Path(name), least, most);
  }
  template <typename T>
  std::optional<T> OptionalNumber(const std::string& name, std::int64_t least, std::uint64_t most) const {
    const Json& value = At(name);
    if (value.is_null()) return std::nullopt;
    return NumberOf<T>(value, Path(name), least, most);
  }
  std::vector<std::string> Texts(const std::string& name) const {
    const Json& value = At(name);
    if (!value.is_array()) Refuse(Path(name), "is not a list of texts");
    std::vector<std::string> texts;
    for (const Json& item : value) {
      if (!item.is_string()) Refuse(Path(name), "is not a list of texts");
      texts.push_back(item.get<std::string>());
    }
    return texts;
  }
  const Json& List(const std::string& name) const {
    const Json& value = At(name);
    if (!value.is_array()) Refuse(Path(name), "is not a list");
    return value;
  }

  // A whole number within [least, most]; T holds every such number.
  template <typename T>
  static T NumberOf(const Json& value, const std::string& path, std::int64_t least, std::uint64_t most) {
    // The library holds a parsed whole number from 0 up as unsigned and a negative one as signed;
    // 1.0 is neither and is refused. The least <= 0 test comes before the cast, since -5 cast to
    // unsigned is 18446744073709551611 and would shut out every ordinary number.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n <= most && (least <= 0 || n >= static_cast<std::uint64_t>(least))) return static_cast<T>(n);
    } else if (value.is_number_integer()) {
      const auto n = value.get<std::int64_t>();
      if (n >= least && (n < 0 || static_cast<std::uint64_t>(n) <= most)) return static_cast<T>(n);
    }
    Refuse(path, "is not a whole number from " + std::to_string(least) + " to " + std::to_string(most));
  }

 private:
  const Json& object_;
  std::string path_;
};

Kind KindOfName(const std::string& name, const std::string& path) {
  for (Kind kind : {Kind::Headstage, Kind::PanelAnalogInput, Kind::PanelDigitalIO}) {
    if (name == KindName(kind)) return kind;
  }
  Refuse(path, "names no kind: '" + name + "'");
}

ModuleKind ModuleKindOfName(const std::string& name, const std::string& path) {
  for (ModuleKind kind : kModuleKinds) {
    if (name == ModuleKindName(kind)) return kind;
  }
  Refuse(path, "names no module kind: '" + name + "'");
}

Json ModuleJson(const ModuleInfo& m) {
  return Json{{"name", m.name},          {"kind", ModuleKindName(m.kind)},   {"ready", m.ready},
              {"slot_status", m.slotStatus}, {"slot_ready_flag", m.slotReadyFlag}, {"serial", m.serial},
              {"openable", m.openable},  {"channels", m.channels},         {"refusal", m.refusal}};
}

ModuleInfo ModuleFromJson(const Json& json, const std::string& path) {
  Fields f(json, path);
  ModuleInfo m;
  m.name = f.Text("name");
  m.kind = ModuleKindOfName(f.Text("kind"), f.Path("kind"));
  m.ready = f.Flag("ready");
  // The bound matches the 8-bit type: without it 256 would be stored as 0.
  m.slotStatus = f.Number<std::uint8_t>("slot_status", 0, 255);
  m.slotReadyFlag = f.Number<std::uint8_t>("slot_ready_flag", 0, 255);
  m.serial = f.Text("serial");
  m.openable = f.Flag("openable");
  m.channels = f.Texts("channels");
  m.refusal = f.Text("refusal");
  return m;
}

Json KindJson(const KindDescription& k) {
  // Made an array at once, because a default Json is null and an empty list would then be written
  // as null, which List refuses.
  Json streams = Json::array();
  for (const StreamLayout& s : k.streams) streams.push_back({{"id", s.id}, {"columns", s.columns}});
  Json json{{"kind", KindName(k.kind)},
            {"sample_type", SampleKindName(k.sampleKind)},
            {"rate_numerator", k.rateNumerator},
            {"rate_denominator", k.rateDenominator},
            {"ticks_per_row", k.ticksPerRow},
            {"topics", k.topics},
            {"channels", k.channels},
            {"streams", streams}};
  // Unset times are written as null rather than left out, since OptionalNumber requires the key to
  // be there.
  json["start_time_us"] = k.startTime ? Json(*k.startTime) : Json(nullptr);
  json["first_timestamp"] = k.firstTimestamp ? Json(*k.firstTimestamp) : Json(nullptr);
  return json;
}

KindDescription KindFromJson(const Json& json, const std::string& path, unsigned groupColumns) {
  Fields f(json, path);
  KindDescription k;
  k.kind = KindOfName(f.Text("kind"), f.Path("kind"));
  const std::string sampleType = f.Text("sample_type");
  if (sampleType != "int16" && sampleType != "uint16") Refuse(f.Path("sample_type"), "is neither int16 nor uint16");
  k.sampleKind = sampleType == "uint16" ? SampleKind::UInt16 : SampleKind::Int16;
  // The range starts at 1 for all three numbers; a zero denominator, for one, would leave the rate
  // undefined.
  k.rateNumerator = f.Number<std::uint32_t>("rate_numerator", 1, 0xFFFFFFFF);
  k.rateDenominator = f.Number<std::uint32_t>("rate_denominator", 1, 0xFFFFFFFF);
  k.ticksPerRow = f.Number<std::uint32_t>("ticks_per_row", 1, 0xFFFFFFFF);
  k.topics = f.Texts("topics");
  k.channels = f.Texts("channels");
  unsigned columns = 0;
  const Json& streams = f.List("streams");
  for (std::size_t i = 0; i < streams.size(); ++i) {
    Fields s(streams[i], f.Path("streams") + "[" + std::to_string(i) + "]");
    StreamLayout layout{s.Number<std::uint16_t>("id", 0, 0xFFFF), s.Number<unsigned>("columns", 1, 32)};
    columns += layout.columns;
    k.streams.push_back(layout);
  }
  // One name per column: 64 streams of one column need 64 names, one stream of 32 columns needs
  // 32. As an empty list is refused, the front and back of channels exist in any description read
  // here.
  if (k.channels.empty() || columns != k.channels.size())
    Refuse(f.Path("channels"), "does not name one channel per column of the streams");
  // The division rounds up, so that a partly filled last group has its topic too: 40 columns in
  // groups of 32 give (40 + 31) / 32 = 2.
  if (k.topics.size() != (columns + groupColumns - 1) / groupColumns)
    Refuse(f.Path("topics"), "does not name one topic per group of " + std::to_string(groupColumns) + " columns");
  // The upper bound refuses numbers past the signed range, which the cast would turn negative.
  k.startTime = f.OptionalNumber<std::int64_t>("start_time_us", 0, std::numeric_limits<std::int64_t>::max());
  k.firstTimestamp = f.OptionalNumber<std::uint32_t>("first_timestamp", 0, 0xFFFFFFFF);
  return k;
}

}  // namespace

// The pointer leads into kinds and holds only until that vector changes or goes away; null means
// that the kind is not served.
const KindDescription* HubDescription::Find(Kind kind) const {
  for (const KindDescription& k : kinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// Pads with zeros to the 16 digits FromJson insists on, so 0x2a becomes 000000000000002a; the 17th
// char is the terminator. As text the number keeps all 64 bits even with readers that hold JSON
// numbers as doubles.
std::string SessionText(std::uint64_t session) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(session));
  return text;
}

std::string ToJson(const HubDescription& d) {
  Json modules = Json::array();
  for (const ModuleInfo& m : d.modules) modules.push_back(ModuleJson(m));
  Json kinds = Json::array();
  for (const KindDescription& k : d.kinds) kinds.push_back(KindJson(k));
  Json json{{"format", kFormatVersion},
            {"session", SessionText(d.session)},
            {"heartbeat_ms", d.heartbeatMilliseconds},
            {"group_columns", d.groupColumns},
            {"device",
             {{"host", d.deviceHost}, {"serial", d.deviceSerial}, {"protocol_version", d.protocolVersion}, {"modules", modules}}},
            {"kinds", kinds}};
  // Gives one line without indentation, and throws the library's own exception if a text is not
  // valid UTF-8.
  return json.dump();
}

HubDescription FromJson(const std::string& text) {
  // With exceptions switched off, a failed parse yields a discarded value, which has to be tested
  // for before any other use.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) throw Error("hub description: not JSON");
  Fields top(json, "");
  // Comes before the other fields, so that a text in another format is refused as such and not for
  // a missing key.
  if (top.At("format") != kFormatVersion) Refuse("format", "is not " + std::to_string(kFormatVersion));
  HubDescription d;
  const std::string session = top.Text("session");
  // stoull alone would take leading spaces, a sign or 0x and stop at the first odd character.
  // Sixteen digits fit 64 bits exactly, so it cannot overflow.
  if (session.size() != 16 || session.find_first_not_of("0123456789abcdef") != std::string::npos)
    Refuse("session", "is not 16 hexadecimal digits");
  d.session = std::stoull(session, nullptr, 16);
  d.heartbeatMilliseconds = top.Number<unsigned>("heartbeat_ms", 1, 60000);
  // Zero has to be refused here, as KindFromJson divides by this number.
  d.groupColumns = top.Number<unsigned>("group_columns", 1, 0xFFFF);
  Fields device(top.At("device"), "device");
  d.deviceHost = device.Text("host");
  d.deviceSerial = device.Text("serial");
  d.protocolVersion = device.Number<unsigned>("protocol_version", 0, 255);
  const Json& modules = device.List("modules");
  for (std::size_t i = 0; i < modules.size(); ++i)
    d.modules.push_back(ModuleFromJson(modules[i], "device.modules[" + std::to_string(i) + "]"));
  const Json& kinds = top.List("kinds");
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    KindDescription k = KindFromJson(kinds[i], "kinds[" + std::to_string(i) + "]", d.groupColumns);
    // Find returns the first match, so a second entry of the same kind would never be seen.
    if (d.Find(k.kind)) Refuse("kinds[" + std::to_string(i) + "]", "repeats the kind " + std::string(KindName(k.kind)));
    d.kinds.push_back(std::move(k));
  }
  return d;
}

}  // namespace tavro::hub
