#include "recording_description.h"

#include <gtest/gtest.h>

namespace tavrotool {
namespace {

TEST(RecordingDescription, ReadsBackWhatItWrites) {
  RecordingDescription d;
  d.dataFile = "take \"1\".bin";
  d.host = "127.0.60.1";
  d.deviceSerial = "1234";
  d.kind = "panel-analog-input";
  d.rateNumerator = 40000000;
  d.rateDenominator = 1333;
  d.ticksPerSample = 32;
  d.sampleType = "uint16";
  d.channels = {{"PanelAnalogInput/ai1", 6400, 6400, 1}, {"PanelAnalogInput/ai2", 6400, 6400, 2}};
  d.samplesRequested = 90022;
  d.samplesWritten = 90000;
  d.firstTimestamp = 0xFFFFFFE0u;
  d.datagramsLost = 3;
  d.streams = {{6400, 3, 120}};
  d.gapsFilled = {{6400, 46, 69}};
  d.samplesDropped = 7;
  d.seconds = 3.25;
  d.complete = true;
  d.stoppedBy = "interrupt";

  JsonValue json = JsonValue::Parse(ToJson(d).Serialize());
  EXPECT_EQ(json.At("sample_rate").At("hz").AsNumber(), 40000000.0 / 1333);
  EXPECT_EQ(json.At("gaps_filled").items().at(0).At("channels").items().size(), 2u);
  RecordingDescription back = DescriptionFromJson(json);
  EXPECT_EQ(back.dataFile, d.dataFile);
  EXPECT_EQ(back.rateNumerator, d.rateNumerator);
  EXPECT_EQ(back.rateDenominator, d.rateDenominator);
  EXPECT_EQ(back.ticksPerSample, 32u);
  EXPECT_EQ(back.sampleType, "uint16");
  ASSERT_EQ(back.channels.size(), 2u);
  EXPECT_EQ(back.channels[1].name, "PanelAnalogInput/ai2");
  EXPECT_EQ(back.channels[1].input, 2u);
  EXPECT_EQ(back.firstTimestamp, d.firstTimestamp);
  EXPECT_EQ(back.samplesWritten, d.samplesWritten);
  EXPECT_EQ(back.gapsFilled, d.gapsFilled);
  EXPECT_EQ(back.streams.at(0).datagramsLost, 3u);
  EXPECT_EQ(back.stoppedBy, "interrupt");
  EXPECT_TRUE(back.complete);
}

TEST(JsonValue, RefusesMalformedText) {
  for (const char* text : {"", "{", "{\"a\" 1}", "[1,]", "\"open", "{\"a\":1} x", "tru", "\"\\q\""}) {
    EXPECT_THROW(JsonValue::Parse(text), JsonError) << text;
  }
  JsonValue v = JsonValue::Parse(" {\"s\": \"\\u00e9\\n\", \"n\": -12, \"x\": 1.5e3, \"a\": [true, null]} ");
  EXPECT_EQ(v.At("s").AsString(), "\xc3\xa9\n");
  EXPECT_EQ(v.At("n").AsInteger(), -12);
  EXPECT_EQ(v.At("x").AsNumber(), 1500.0);
  EXPECT_THROW(v.At("n").AsUnsigned(), JsonError);
  EXPECT_THROW(v.At("missing"), JsonError);
}

}  // namespace
}  // namespace tavrotool
