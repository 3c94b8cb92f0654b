#include "recording_description.h"

namespace tavrotool {

JsonValue ToJson(const RecordingDescription& d) {
  JsonValue json = JsonValue::Object();
  json.Set("format", "tavro-recording");
  json.Set("version", 1);
  json.Set("data_file", d.dataFile);
  json.Set("sample_format", "16-bit little-endian, channels interleaved");
  json.Set("sample_type", d.sampleType);
  JsonValue device = JsonValue::Object();
  device.Set("host", d.host);
  device.Set("serial_number", d.deviceSerial);
  json.Set("device", device);
  json.Set("kind", d.kind);
  JsonValue rate = JsonValue::Object();
  rate.Set("numerator", d.rateNumerator);
  rate.Set("denominator", d.rateDenominator);
  rate.Set("hz", d.RateHz());
  json.Set("sample_rate", rate);
  json.Set("channel_count", static_cast<unsigned long long>(d.channels.size()));
  JsonValue channels = JsonValue::Array();
  for (const RecordedChannel& c : d.channels) {
    JsonValue channel = JsonValue::Object();
    channel.Set("name", c.name);
    channel.Set("id", c.identifier);
    channel.Set("stream", c.stream);
    if (c.input != 0) channel.Set("input", c.input);
    channels.Push(channel);
  }
  json.Set("channels", channels);
  json.Set("samples_requested", d.samplesRequested);
  json.Set("samples_written", d.samplesWritten);
  json.Set("first_timestamp", d.firstTimestamp ? JsonValue(*d.firstTimestamp) : JsonValue());
  json.Set("timestamp_ticks_per_sample", d.ticksPerSample);
  JsonValue lost = JsonValue::Object();
  lost.Set("total", d.datagramsLost);
  JsonValue streams = JsonValue::Array();
  for (const StreamLoss& s : d.streams) {
    JsonValue stream = JsonValue::Object();
    stream.Set("stream", s.stream);
    stream.Set("lost", s.datagramsLost);
    stream.Set("buffers", s.buffers);
    streams.Push(stream);
  }
  lost.Set("streams", streams);
  json.Set("datagrams_lost", lost);
  json.Set("fill_value", 0);
  JsonValue gaps = JsonValue::Array();
  for (const FilledRange& g : d.gapsFilled) {
    JsonValue gap = JsonValue::Object();
    gap.Set("stream", g.streamId);
    JsonValue names = JsonValue::Array();
    for (const RecordedChannel& c : d.channels) {
      if (c.stream == g.streamId) names.Push(c.name);
    }
    gap.Set("channels", names);
    gap.Set("first_sample", g.firstSample);
    gap.Set("sample_count", g.sampleCount);
    gaps.Push(gap);
  }
  json.Set("gaps_filled", gaps);
  json.Set("samples_dropped", d.samplesDropped);
  json.Set("seconds", d.seconds);
  json.Set("complete", d.complete);
  json.Set("stopped_by", d.stoppedBy);
  if (!d.error.empty()) json.Set("error", d.error);
  return json;
}

RecordingDescription DescriptionFromJson(const JsonValue& json) {
  if (json.At("format").AsString() != "tavro-recording") throw JsonError("not a tavro recording sidecar");
  RecordingDescription d;
  d.dataFile = json.At("data_file").AsString();
  d.host = json.At("device").At("host").AsString();
  d.deviceSerial = json.At("device").At("serial_number").AsString();
  d.kind = json.At("kind").AsString();
  d.sampleType = json.At("sample_type").AsString();
  d.rateNumerator = static_cast<std::uint32_t>(json.At("sample_rate").At("numerator").AsUnsigned());
  d.rateDenominator = static_cast<std::uint32_t>(json.At("sample_rate").At("denominator").AsUnsigned());
  for (const JsonValue& c : json.At("channels").items()) {
    RecordedChannel channel;
    channel.name = c.At("name").AsString();
    channel.identifier = static_cast<std::uint16_t>(c.At("id").AsUnsigned());
    channel.stream = static_cast<std::uint16_t>(c.At("stream").AsUnsigned());
    if (const JsonValue* input = c.Find("input")) channel.input = static_cast<unsigned>(input->AsUnsigned());
    d.channels.push_back(channel);
  }
  d.samplesRequested = json.At("samples_requested").AsUnsigned();
  d.samplesWritten = json.At("samples_written").AsUnsigned();
  const JsonValue& first = json.At("first_timestamp");
  if (first.type() != JsonValue::Type::Null) d.firstTimestamp = static_cast<std::uint32_t>(first.AsUnsigned());
  d.ticksPerSample = static_cast<std::uint32_t>(json.At("timestamp_ticks_per_sample").AsUnsigned());
  d.datagramsLost = json.At("datagrams_lost").At("total").AsUnsigned();
  for (const JsonValue& s : json.At("datagrams_lost").At("streams").items()) {
    d.streams.push_back({static_cast<std::uint16_t>(s.At("stream").AsUnsigned()), s.At("lost").AsUnsigned(),
                         s.At("buffers").AsUnsigned()});
  }
  for (const JsonValue& g : json.At("gaps_filled").items()) {
    d.gapsFilled.push_back({static_cast<std::uint16_t>(g.At("stream").AsUnsigned()), g.At("first_sample").AsUnsigned(),
                            g.At("sample_count").AsUnsigned()});
  }
  d.samplesDropped = json.At("samples_dropped").AsUnsigned();
  d.seconds = json.At("seconds").AsNumber();
  d.complete = json.At("complete").AsBoolean();
  d.stoppedBy = json.At("stopped_by").AsString();
  if (const JsonValue* error = json.Find("error")) d.error = error->AsString();
  return d;
}

}  // namespace tavrotool
