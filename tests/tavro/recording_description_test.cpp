/*
 * Checks that a recording's JSON sidecar survives the trip from RecordingDescription through
 * ToJson to text and back through DescriptionFromJson, and that a bad one is refused. One fixture
 * feeds both the round trip and the refusals, each of which damages a fresh JSON copy in one
 * place. ToJson writes version 2, so the older layout is tested from a literal. The refusal
 * messages quote numbers of the fixture, so the two have to change together.
 */
#include "recording_description.h"

#include <gtest/gtest.h>

namespace tavrotool {
namespace {

// A description that reads back without error, so that a case which breaks one member is refused
// for that member alone.
RecordingDescription PanelRecording() {
  RecordingDescription d;
  d.toolVersion = "1.0";
  // The quotes must be escaped in the JSON text and unescaped on reading, or the name comes back
  // changed.
  d.dataFile = "take \"1\".bin";
  d.maskFile = "take \"1\".bin.mask";
  d.host = "127.0.60.1";
  d.deviceSerial = "1234";
  d.protocolVersion = 0;
  d.headstages = {{"Headstage1", "64-channel headstage", "0a01"}};
  d.kind = "panel-analog-input";
  d.rateNumerator = 40000000;
  d.rateDenominator = 1333;
  d.ticksPerSample = 32;
  d.channels = {{"PanelAnalogInput/ai1", 6400, 6400, 1}, {"PanelAnalogInput/ai2", 6400, 6400, 2}};
  d.streams = {{6400, 120, 3, {{46, 69}}}};
  d.samplesRequested = 90022;
  d.samplesWritten = 90000;
  // 32 below 2^32, so a 32-bit count is back at 0 one sample of 32 ticks later.
  d.firstTimestamp = 0xFFFFFFE0u;
  d.startTime = "2026-12-18T20:01:02.123456Z";
  d.timeMap = TimeMap{0.00125, -3.5, 0.0002, 0.0011, 120};
  d.datagramsLost = 3;
  d.samplesDropped = 7;
  d.seconds = 3.25;
  d.complete = true;
  d.stoppedBy = "interrupt";
  return d;
}

TEST(RecordingDescription, ReadsBackWhatItWrites) {
  const RecordingDescription d = PanelRecording();
  nlohmann::ordered_json json = ToJson(d);
  EXPECT_EQ(json["sample_rate"]["hz"].get<double>(), 40000000.0 / 1333);
  EXPECT_EQ(json["streams"][0]["channels"].size(), 2u) << "a stream lists the channels it carries";
  RecordingDescription back = DescriptionFromJson(json.dump());
  EXPECT_EQ(back.version, 2);
  EXPECT_EQ(back.toolVersion, d.toolVersion);
  EXPECT_EQ(back.dataFile, d.dataFile);
  EXPECT_EQ(back.maskFile, d.maskFile);
  EXPECT_EQ(back.protocolVersion, d.protocolVersion);
  EXPECT_EQ(back.headstages, d.headstages);
  EXPECT_EQ(back.rateNumerator, d.rateNumerator);
  EXPECT_EQ(back.rateDenominator, d.rateDenominator);
  EXPECT_EQ(back.ticksPerSample, 32u);
  EXPECT_EQ(back.channels, d.channels);
  EXPECT_EQ(back.streams, d.streams);
  EXPECT_EQ(back.firstTimestamp, d.firstTimestamp);
  EXPECT_EQ(back.startTime, d.startTime);
  // Compared exactly although its doubles went through decimal text: the JSON library prints
  // enough digits for a double to read back unchanged.
  EXPECT_EQ(back.timeMap, d.timeMap);
  EXPECT_EQ(back.samplesWritten, d.samplesWritten);
  EXPECT_EQ(back.stoppedBy, "interrupt");
  EXPECT_TRUE(back.complete);
}

TEST(RecordingDescription, ReadsTheFirstVersionOfTheSidecar) {
  const char* version1 = R"({"format": "tavro-recording", "version": 1, "data_file": "old.bin",
    "sample_format": "16-bit little-endian, channels interleaved", "sample_type": "int16",
    "device": {"host": "lab", "serial_number": "1234"}, "kind": "headstage",
    "sample_rate": {"numerator": 25000, "denominator": 1, "hz": 25000.0}, "channel_count": 2,
    "channels": [{"name": "Headstage1/ai1", "id": 320, "stream": 320},
                 {"name": "Headstage1/ai34", "id": 321, "stream": 321}],
    "samples_requested": 1000, "samples_written": 1000, "first_timestamp": 5, "timestamp_ticks_per_sample": 1,
    "datagrams_lost": {"total": 1, "streams": [{"stream": 320, "lost": 1, "buffers": 9},
                                                {"stream": 321, "lost": 0, "buffers": 10}]},
    "fill_value": 0, "gaps_filled": [{"stream": 320, "channels": ["Headstage1/ai1"], "first_sample": 100, "sample_count": 50}],
    "samples_dropped": 0, "seconds": 1.02, "complete": true, "stopped_by": "duration"})";
  RecordingDescription d = DescriptionFromJson(version1);
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.firstTimestamp, 5u);
  ASSERT_EQ(d.streams.size(), 2u);
  // Put together from two places and joined by the stream number: lost 1 and buffers 9 come from
  // datagrams_lost, the 50 rows from row 100 come from gaps_filled. Stream 321 has no gap entry
  // and gets an empty list.
  EXPECT_EQ(d.streams[0], (StreamRecord{320, 9, 1, {{100, 50}}}));
  EXPECT_EQ(d.streams[1], (StreamRecord{321, 10, 0, {}}));
  // Members that the older layout lacks read as empty optionals, not as errors.
  EXPECT_FALSE(d.startTime);
  EXPECT_FALSE(d.maskFile);
}

TEST(RecordingDescription, RefusesASidecarItCannotTrustAndSaysWhy) {
  struct Case {
    const char* what;
    void (*change)(nlohmann::ordered_json&);
    const char* message;
  };
  // Two cases sit at arithmetic edges. A fill of 89955 rows from row 46 ends at 90001, one past
  // the 90000 written. A fill of 69 rows from 2^64 - 1 wraps to 68 in 64-bit arithmetic, so a
  // check that simply adds the two would let it through.
  const Case cases[] = {
      {"unknown version", [](nlohmann::ordered_json& j) { j["version"] = 3; }, "version 3 is not one this tool reads"},
      {"channel count", [](nlohmann::ordered_json& j) { j["channel_count"] = 3; }, "channel_count is 3 but channels lists 2"},
      {"missing member", [](nlohmann::ordered_json& j) { j["channels"][1].erase("stream"); }, "channels[1].stream is missing"},
      {"wrong type", [](nlohmann::ordered_json& j) { j["samples_written"] = "many"; }, "samples_written must be a whole number"},
      {"negative", [](nlohmann::ordered_json& j) { j["samples_written"] = -1; }, "samples_written must be a whole number"},
      {"too large", [](nlohmann::ordered_json& j) { j["samples_written"] = 1e30; }, "samples_written must be a whole number"},
      {"stream id", [](nlohmann::ordered_json& j) { j["channels"][0]["stream"] = 70000; }, "channels[0].stream must be at most 6437"},
      {"filled past the end", [](nlohmann::ordered_json& j) { j["streams"][0]["filled"][0]["sample_count"] = 89955; },
       "filled rows beyond the 90000 samples written"},
      {"wrapping fill", [](nlohmann::ordered_json& j) { j["streams"][0]["filled"][0]["first_sample"] = 18446744073709551615u; },
       "filled rows beyond"},
      {"stream of no channel", [](nlohmann::ordered_json& j) { j["streams"][0]["stream"] = 6401; }, "stream 6401 carries none of the channels"},
      {"no rate", [](nlohmann::ordered_json& j) { j["sample_rate"]["denominator"] = 0; }, "sample_rate must be greater than 0"},
      {"not a sidecar", [](nlohmann::ordered_json& j) { j["format"] = "wav"; }, "not a tavro recording sidecar"},
  };
  for (const Case& c : cases) {
    nlohmann::ordered_json json = ToJson(PanelRecording());
    c.change(json);
    try {
      DescriptionFromJson(json.dump());
      // Reached when nothing was thrown. It records the failure without leaving the loop, so later
      // cases still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const SidecarError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // The closing brace is missing, so parsing itself fails, and that error too has to reach the
  // caller as a SidecarError.
  EXPECT_THROW(DescriptionFromJson("{\"format\": \"tavro-recording\""), SidecarError);
}

}  // namespace
}  // namespace tavrotool
