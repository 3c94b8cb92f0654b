/*
 * Writes a RecordingDescription out as the sidecar's JSON and builds one back from a sidecar's
 * text. Writing copies the fields without checking them; reading parses the text, takes the
 * members both versions share, hands the rest to the function for the version found, and compares
 * members with each other once all of them are in place. A Reader stands between the parsed tree
 * and the description: it checks presence, type and range and carries the path of each member, so
 * that a bad value ends as a SidecarError that names it.
 */
#include "recording_description.h"

#include <algorithm>
#include <limits>
#include <set>

namespace tavrotool {
namespace {

using Json = nlohmann::ordered_json;

// Stream identifiers run from 0 to the size of the component's stream table minus one.
constexpr std::uint64_t kLargestStream = 6437;

// An absent text becomes an explicit null, not a missing member; Reader::Optional treats the two
// alike when the sidecar is read back.
Json Nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Reads members of a parsed sidecar; every fault names the member, as in "channels[2].stream".
class Reader {
 public:
  // Keeps a reference, not a copy, and hands out references into the same tree, so the parsed JSON
  // must outlive the Reader and whatever its methods return.
  explicit Reader(const Json& root) : root_(root) {}

  // The object check comes first because a list element can be any JSON value: for "channels": [5]
  // the fault reads "channels[0] is not an object". With an empty `where` the object is the root
  // and the message says "the sidecar".
  const Json& Member(const Json& object, const std::string& where, const std::string& key) const {
    if (!object.is_object()) throw SidecarError(Name(where) + " is not an object");
    auto found = object.find(key);
    if (found == object.end()) throw SidecarError(Join(where, key) + " is missing");
    return *found;
  }
  // A null counts as absent. Nothing here reports a wrong type, so the caller checks the value it
  // gets back.
  const Json* Optional(const Json& object, const std::string& key) const {
    auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
  }
  std::uint64_t Unsigned(const Json& value, const std::string& name,
                         std::uint64_t largest = std::numeric_limits<std::uint64_t>::max()) const {
    // True only for an integer literal without a sign that fits 64 bits: -1, 3.0 and 1e3 are all
    // refused, the last two because the parser stores them as floating point.
    if (!value.is_number_unsigned()) throw SidecarError(name + " must be a whole number of 0 or more");
    auto number = value.get<std::uint64_t>();
    // The bound is tested on the full 64 bits, before callers narrow the result. Without it, a
    // stream of 65536 would turn into stream 0 when cast to 16 bits.
    if (number > largest) throw SidecarError(name + " must be at most " + std::to_string(largest));
    return number;
  }
  // Looks the member up and then applies the check above; the other overload serves values already
  // found through Optional.
  std::uint64_t Unsigned(const Json& object, const std::string& where, const std::string& key,
                         std::uint64_t largest = std::numeric_limits<std::uint64_t>::max()) const {
    return Unsigned(Member(object, where, key), Join(where, key), largest);
  }
  std::string Text(const Json& object, const std::string& where, const std::string& key) const {
    const Json& value = Member(object, where, key);
    if (!value.is_string()) throw SidecarError(Join(where, key) + " must be a text");
    return value.get<std::string>();
  }
  double Number(const Json& object, const std::string& where, const std::string& key) const {
    const Json& value = Member(object, where, key);
    // Integers pass as well as fractions, so a duration written as 5 reads as 5.0.
    if (!value.is_number()) throw SidecarError(Join(where, key) + " must be a number");
    return value.get<double>();
  }
  bool Boolean(const Json& object, const std::string& where, const std::string& key) const {
    const Json& value = Member(object, where, key);
    if (!value.is_boolean()) throw SidecarError(Join(where, key) + " must be true or false");
    return value.get<bool>();
  }
  const Json& List(const Json& object, const std::string& where, const std::string& key) const {
    const Json& value = Member(object, where, key);
    if (!value.is_array()) throw SidecarError(Join(where, key) + " must be a list");
    return value;
  }
  const Json& root() const { return root_; }

  // Builds the path shown in messages: "channels[2]" and "stream" give "channels[2].stream", while
  // an empty `where` gives the bare key.
  static std::string Join(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
  }
  static std::string Item(const std::string& list, std::size_t index) { return list + "[" + std::to_string(index) + "]"; }

 private:
  static std::string Name(const std::string& where) { return where.empty() ? "the sidecar" : where; }
  const Json& root_;
};

// Keeps the order of the list, since a channel's position is its column in the data file. The
// casts to 16 bits lose nothing because identifiers and streams are held to kLargestStream.
std::vector<RecordedChannel> ReadChannels(const Reader& r) {
  std::vector<RecordedChannel> channels;
  const Json& list = r.List(r.root(), "", "channels");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = Reader::Item("channels", i);
    RecordedChannel c;
    c.name = r.Text(list[i], where, "name");
    c.identifier = static_cast<std::uint16_t>(r.Unsigned(list[i], where, "id", kLargestStream));
    c.stream = static_cast<std::uint16_t>(r.Unsigned(list[i], where, "stream", kLargestStream));
    // ToJson leaves "input" out when it is 0, so a channel without the member keeps the default of
    // 0.
    if (const Json* input = r.Optional(list[i], "input"))
      c.input = static_cast<unsigned>(r.Unsigned(*input, Reader::Join(where, "input"), 32));
    channels.push_back(c);
  }
  return channels;
}

// `where` is the path of the owning stream, which makes a fault read
// "streams[1].filled[0].first_sample". Only type and presence are checked here; whether the rows
// lie within the recording is decided in CheckConsistency, when the samples written are known.
std::vector<FilledRows> ReadFilled(const Reader& r, const Json& object, const std::string& where) {
  std::vector<FilledRows> filled;
  const Json& list = r.List(object, where, "filled");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string item = Reader::Item(Reader::Join(where, "filled"), i);
    filled.push_back({r.Unsigned(list[i], item, "first_sample"), r.Unsigned(list[i], item, "sample_count")});
  }
  return filled;
}

// Version 1 kept the losses and the filled ranges in lists of their own.
void ReadVersion1Streams(const Reader& r, RecordingDescription& d) {
  // In version 1 this member is an object that holds the total and the list of streams; in version
  // 2 the same name is a plain number.
  const Json& lost = r.Member(r.root(), "", "datagrams_lost");
  d.datagramsLost = r.Unsigned(lost, "datagrams_lost", "total");
  const Json& streams = r.List(lost, "datagrams_lost", "streams");
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string where = Reader::Item("datagrams_lost.streams", i);
    StreamRecord s;
    s.stream = static_cast<std::uint16_t>(r.Unsigned(streams[i], where, "stream", kLargestStream));
    s.datagramsLost = r.Unsigned(streams[i], where, "lost");
    // Version 1 calls the received datagrams "buffers"; both versions end in the same field.
    s.datagramsReceived = r.Unsigned(streams[i], where, "buffers");
    d.streams.push_back(s);
  }
  const Json& gaps = r.List(r.root(), "", "gaps_filled");
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    const std::string where = Reader::Item("gaps_filled", i);
    auto stream = static_cast<std::uint16_t>(r.Unsigned(gaps[i], where, "stream", kLargestStream));
    // Each gap names its stream by number, so gaps of one stream may be scattered over the list.
    // They are gathered under their stream in the order listed.
    auto owner = std::find_if(d.streams.begin(), d.streams.end(), [&](const StreamRecord& s) { return s.stream == stream; });
    if (owner == d.streams.end()) {
      // A gap whose stream has no loss entry gets a record with zero counts. With stream 3 listed
      // and a gap for stream 7, {7, 0, 0} is appended and takes the gap.
      d.streams.push_back({stream, 0, 0, {}});
      // Appending may move the vector's storage, which would leave the old iterator dangling, so
      // the owner is taken anew.
      owner = d.streams.end() - 1;
    }
    owner->filled.push_back({r.Unsigned(gaps[i], where, "first_sample"), r.Unsigned(gaps[i], where, "sample_count")});
  }
}

// Takes the members that only version 2 is read for, plus the streams in their newer layout, where
// each stream carries its own filled rows.
void ReadVersion2(const Reader& r, RecordingDescription& d) {
  d.toolVersion = r.Text(r.root(), "", "tool_version");
  // A null or missing mask_file leaves maskFile unset; any other value that is not a text is
  // refused.
  if (const Json* mask = r.Optional(r.root(), "mask_file")) {
    if (!mask->is_string()) throw SidecarError("mask_file must be a text");
    d.maskFile = mask->get<std::string>();
  }
  const Json& device = r.Member(r.root(), "", "device");
  if (const Json* protocol = r.Optional(device, "protocol_version"))
    d.protocolVersion = static_cast<unsigned>(r.Unsigned(*protocol, "device.protocol_version", 255));
  const Json& headstages = r.List(device, "device", "headstages");
  for (std::size_t i = 0; i < headstages.size(); ++i) {
    const std::string where = Reader::Item("device.headstages", i);
    d.headstages.push_back({r.Text(headstages[i], where, "name"), r.Text(headstages[i], where, "kind"),
                            r.Text(headstages[i], where, "serial_number")});
  }
  // Optional only tells whether a value is there; Text looks it up again to check the type and
  // name the member in the fault.
  if (r.Optional(r.root(), "start_time")) d.startTime = r.Text(r.root(), "", "start_time");
  if (const Json* map = r.Optional(r.root(), "time_map")) {
    // The map is optional as a whole but not in parts: once time_map is present and not null, all
    // five members are required.
    TimeMap m;
    m.offsetSeconds = r.Number(*map, "time_map", "offset_seconds");
    m.driftPpm = r.Number(*map, "time_map", "drift_ppm");
    m.residualRmsSeconds = r.Number(*map, "time_map", "residual_rms_seconds");
    m.residualMaxSeconds = r.Number(*map, "time_map", "residual_max_seconds");
    m.points = r.Unsigned(*map, "time_map", "datagrams");
    d.timeMap = m;
  }
  const Json& streams = r.List(r.root(), "", "streams");
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string where = Reader::Item("streams", i);
    StreamRecord s;
    s.stream = static_cast<std::uint16_t>(r.Unsigned(streams[i], where, "stream", kLargestStream));
    s.datagramsReceived = r.Unsigned(streams[i], where, "datagrams_received");
    s.datagramsLost = r.Unsigned(streams[i], where, "datagrams_lost");
    s.filled = ReadFilled(r, streams[i], where);
    d.streams.push_back(std::move(s));
  }
  d.datagramsLost = r.Unsigned(r.root(), "", "datagrams_lost");
  // A sidecar without this member is accepted and the count stays 0.
  if (const Json* failed = r.Optional(r.root(), "failed_receives")) d.failedReceives = r.Unsigned(*failed, "failed_receives");
}

// Members that must agree with each other.
void CheckConsistency(const RecordingDescription& d, std::uint64_t channelCount) {
  // The count comes as an argument because the description has no field for it; ToJson derives it
  // from the channel list.
  if (channelCount != d.channels.size())
    throw SidecarError("channel_count is " + std::to_string(channelCount) + " but channels lists " +
                       std::to_string(d.channels.size()));
  if (d.channels.empty()) throw SidecarError("channels lists no channel");
  // A zero denominator makes RateHz return 0, and a zero numerator gives the same rate, so the row
  // times that divide by the rate would have no value.
  if (d.rateNumerator == 0 || d.rateDenominator == 0) throw SidecarError("sample_rate must be greater than 0");
  if (d.ticksPerSample == 0) throw SidecarError("timestamp_ticks_per_sample must be greater than 0");
  // A recording stopped before its first row has no time stamp to give, so null is accepted as
  // long as no samples were written.
  if (d.samplesWritten > 0 && !d.firstTimestamp) throw SidecarError("first_timestamp is missing for a recording with samples");
  // Collects the streams seen, first to catch duplicates and then to check the channels against
  // them.
  std::set<std::uint16_t> listed;
  for (const StreamRecord& s : d.streams) {
    // FilledOf stops at the first match, so a second entry for a stream would have its filled rows
    // overlooked.
    if (!listed.insert(s.stream).second) throw SidecarError("stream " + std::to_string(s.stream) + " is listed twice");
    bool carried = std::any_of(d.channels.begin(), d.channels.end(), [&](const RecordedChannel& c) { return c.stream == s.stream; });
    if (!carried) throw SidecarError("stream " + std::to_string(s.stream) + " carries none of the channels");
    for (const FilledRows& f : s.filled) {
      // Compares by subtraction because first + count could wrap past 64 bits and look small. The
      // count is tested first, which keeps the subtraction from going below zero. With 100 samples
      // written and a count of 10, a first row of 90 passes and 91 is refused.
      if (f.count > d.samplesWritten || f.first > d.samplesWritten - f.count)
        throw SidecarError("stream " + std::to_string(s.stream) + " has filled rows beyond the " +
                           std::to_string(d.samplesWritten) + " samples written");
    }
  }
  for (const RecordedChannel& c : d.channels) {
    // Version 1 is exempt: its streams are put together from the loss and gap lists, which need
    // not mention every channel's stream.
    if (d.version >= 2 && !listed.count(c.stream))
      throw SidecarError("the stream " + std::to_string(c.stream) + " of " + c.name + " is not in streams");
  }
}

}  // namespace

const std::vector<FilledRows>& RecordingDescription::FilledOf(std::uint16_t stream) const {
  // Static, so that the reference returned for an unknown stream stays valid after the call. For a
  // known stream the reference points into this description and lasts only while `streams` is
  // unchanged.
  static const std::vector<FilledRows> none;
  for (const StreamRecord& s : streams) {
    if (s.stream == stream) return s.filled;
  }
  return none;
}

// The JSON type keeps insertion order, so the order of these statements is the order in the file.
// The version written is always kSidecarVersion, even for a description that was read from version
// 1, because the layout produced is the current one.
nlohmann::ordered_json ToJson(const RecordingDescription& d) {
  Json json;
  json["format"] = "tavro-recording";
  json["version"] = kSidecarVersion;
  json["tool_version"] = d.toolVersion;
  json["data_file"] = d.dataFile;
  json["mask_file"] = Nullable(d.maskFile);
  json["sample_format"] = "16-bit little-endian, channels interleaved";
  json["sample_type"] = d.sampleType;
  Json device;
  device["host"] = d.host;
  device["hub"] = Nullable(d.hub);
  device["serial_number"] = d.deviceSerial;
  device["protocol_version"] = d.protocolVersion ? Json(*d.protocolVersion) : Json(nullptr);
  // Set to an empty array before the loop: a description without headstages then gives [] and not
  // null, which the reader's List would refuse.
  device["headstages"] = Json::array();
  for (const HeadstageRecord& h : d.headstages)
    device["headstages"].push_back({{"name", h.name}, {"kind", h.kind}, {"serial_number", h.serial}});
  json["device"] = device;
  json["kind"] = d.kind;
  // "hz" is there for people and scripts; reading takes only the numerator and denominator, which
  // keep the rate exact.
  json["sample_rate"] = {{"numerator", d.rateNumerator}, {"denominator", d.rateDenominator}, {"hz", d.RateHz()}};
  json["channel_count"] = d.channels.size();
  json["channels"] = Json::array();
  for (const RecordedChannel& c : d.channels) {
    Json channel{{"name", c.name}, {"id", c.identifier}, {"stream", c.stream}};
    if (c.input != 0) channel["input"] = c.input;
    json["channels"].push_back(channel);
  }
  json["samples_requested"] = d.samplesRequested;
  json["samples_written"] = d.samplesWritten;
  json["first_timestamp"] = d.firstTimestamp ? Json(*d.firstTimestamp) : Json(nullptr);
  json["timestamp_ticks_per_sample"] = d.ticksPerSample;
  json["start_time"] = Nullable(d.startTime);
  if (d.timeMap) {
    json["time_map"] = {{"offset_seconds", d.timeMap->offsetSeconds},
                        {"drift_ppm", d.timeMap->driftPpm},
                        {"residual_rms_seconds", d.timeMap->residualRmsSeconds},
                        {"residual_max_seconds", d.timeMap->residualMaxSeconds},
                        {"datagrams", d.timeMap->points}};
  } else {
    json["time_map"] = nullptr;
  }
  json["streams"] = Json::array();
  for (const StreamRecord& s : d.streams) {
    // The channel names are derived from the channel list, in column order. They are not read
    // back, since each channel already names its stream.
    Json stream{{"stream", s.stream}, {"channels", Json::array()}};
    for (const RecordedChannel& c : d.channels) {
      if (c.stream == s.stream) stream["channels"].push_back(c.name);
    }
    stream["datagrams_received"] = s.datagramsReceived;
    stream["datagrams_lost"] = s.datagramsLost;
    stream["filled"] = Json::array();
    for (const FilledRows& f : s.filled) stream["filled"].push_back({{"first_sample", f.first}, {"sample_count", f.count}});
    json["streams"].push_back(stream);
  }
  json["datagrams_lost"] = d.datagramsLost;
  json["fill_value"] = 0;
  json["samples_dropped"] = d.samplesDropped;
  json["failed_receives"] = d.failedReceives;
  json["seconds"] = d.seconds;
  json["complete"] = d.complete;
  json["stopped_by"] = d.stoppedBy;
  // Written only for a failed recording; reading takes a missing member as an empty text.
  if (!d.error.empty()) json["error"] = d.error;
  return json;
}

RecordingDescription DescriptionFromJson(const std::string& text) {
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw SidecarError("malformed JSON at byte " + std::to_string(e.byte));
  } catch (const Json::out_of_range&) {
    // A number too large for any type (1e400): the parser refuses it with an error of its own.
    throw SidecarError("malformed JSON: a number out of range");
  }
  Reader r(json);
  // The object test has to come first: a top-level list then gets the plain "not a tavro recording
  // sidecar" instead of a fault about a member.
  if (!json.is_object() || r.Text(json, "", "format") != "tavro-recording") throw SidecarError("not a tavro recording sidecar");
  RecordingDescription d;
  const Json& version = r.Member(json, "", "version");
  // The type is tested before the value is fetched, because fetching a number from a text would
  // raise the JSON library's own exception. The range is tested on 64 bits, so 4294967297 cannot
  // pass as version 1 after the conversion to int.
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() < 1 || version.get<std::uint64_t>() > kSidecarVersion)
    throw SidecarError("version " + version.dump() + " is not one this tool reads (1 to " + std::to_string(kSidecarVersion) + ")");
  d.version = version.get<int>();
  d.dataFile = r.Text(json, "", "data_file");
  const Json& device = r.Member(json, "", "device");
  d.host = r.Text(device, "device", "host");
  d.deviceSerial = r.Text(device, "device", "serial_number");
  d.kind = r.Text(json, "", "kind");
  d.sampleType = r.Text(json, "", "sample_type");
  if (d.sampleType != "int16" && d.sampleType != "uint16") throw SidecarError("sample_type must be int16 or uint16");
  const Json& rate = r.Member(json, "", "sample_rate");
  d.rateNumerator = static_cast<std::uint32_t>(r.Unsigned(rate, "sample_rate", "numerator", 0xFFFFFFFFu));
  d.rateDenominator = static_cast<std::uint32_t>(r.Unsigned(rate, "sample_rate", "denominator", 0xFFFFFFFFu));
  const std::uint64_t channelCount = r.Unsigned(json, "", "channel_count");
  d.channels = ReadChannels(r);
  d.samplesRequested = r.Unsigned(json, "", "samples_requested");
  d.samplesWritten = r.Unsigned(json, "", "samples_written");
  if (const Json* first = r.Optional(json, "first_timestamp"))
    d.firstTimestamp = static_cast<std::uint32_t>(r.Unsigned(*first, "first_timestamp", 0xFFFFFFFFu));
  d.ticksPerSample = static_cast<std::uint32_t>(r.Unsigned(json, "", "timestamp_ticks_per_sample", 0xFFFFFFFFu));
  // A version 1 sidecar leaves the tool version, mask, headstages, start time and time map at
  // their defaults.
  if (d.version == 1) {
    ReadVersion1Streams(r, d);
  } else {
    ReadVersion2(r, d);
  }
  d.samplesDropped = r.Unsigned(json, "", "samples_dropped");
  d.seconds = r.Number(json, "", "seconds");
  d.complete = r.Boolean(json, "", "complete");
  d.stoppedBy = r.Text(json, "", "stopped_by");
  if (r.Optional(json, "error")) d.error = r.Text(json, "", "error");
  // Runs last because it compares channels, streams and samples written, which are filled in at
  // different points above.
  CheckConsistency(d, channelCount);
  return d;
}

}  // namespace tavrotool
