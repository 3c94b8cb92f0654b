// tavro verify against recordings written here from the simulator's sample function: one that
// crosses the time stamps' wrap and has a filled gap, the front-panel layout, and faults that
// verify must report.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>

#include "sim/sample_function.h"
#include "recording_description.h"
#include "tool_process.h"

namespace tavrotooltest {
namespace {

using tavrotool::RecordingDescription;

// Writes NAME and NAME.json in the scratch directory: `rows` rows of the channels of `d`, each
// sample as the simulator sends it unless `change` says otherwise.
void WriteRecording(const std::string& name, RecordingDescription d, std::uint64_t rows,
                    const std::function<void(std::uint64_t, std::size_t, std::uint16_t&)>& change = nullptr) {
  d.dataFile = name;
  d.samplesWritten = rows;
  d.samplesRequested = rows;
  d.complete = true;
  d.stoppedBy = "duration";
  std::ofstream data(ScratchDirectory() + "/" + name, std::ios::binary);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
      const tavrotool::RecordedChannel& channel = d.channels[c];
      std::uint32_t index = *d.firstTimestamp + static_cast<std::uint32_t>(r * d.ticksPerSample);
      std::uint16_t value = channel.input != 0 ? tavrosim::PanelSample(index / 32, channel.input - 1)
                                               : tavrosim::StreamSample(channel.stream, index);
      for (const tavrotool::FilledRange& gap : d.gapsFilled) {
        if (gap.streamId == channel.stream && r >= gap.firstSample && r < gap.firstSample + gap.sampleCount) value = 0;
      }
      if (change) change(r, c, value);
      char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
      data.write(bytes, 2);
    }
  }
  std::ofstream(ScratchDirectory() + "/" + name + ".json") << tavrotool::ToJson(d).Serialize();
}

RecordingDescription TwoHeadstageChannels() {
  RecordingDescription d;
  d.host = "127.0.60.10";
  d.kind = "headstage";
  d.rateNumerator = 25000;
  d.channels = {{"Headstage1/ai1", 320, 320, 0}, {"Headstage1/ai34", 321, 321, 0}};
  d.firstTimestamp = 0xFFFFFF00u;  // the recording crosses the wrap at row 256
  d.gapsFilled = {{321, 300, 50}};
  return d;
}


TEST(ToolVerify, AcceptsARecordingThatMatchesTheSampleFunctionAcrossTheWrapWithAFilledGap) {
  WriteRecording("good.bin", TwoHeadstageChannels(), 512);
  ToolRun run = RunTool({"verify", "good.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "2 channels x 512 samples match")) << run.out;
  EXPECT_TRUE(Contains(run.out, "50 filled samples hold 0")) << run.out;
}

TEST(ToolVerify, AcceptsTheFrontPanelLayout) {
  RecordingDescription d;
  d.kind = "panel-analog-input";
  d.rateNumerator = 25000;
  d.ticksPerSample = 32;
  for (unsigned input = 1; input <= 32; ++input) d.channels.push_back({"PanelAnalogInput/ai" + std::to_string(input), 6400, 6400, input});
  d.firstTimestamp = 64;
  WriteRecording("panel.bin", d, 100);
  ToolRun run = RunTool({"verify", "panel.bin", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "\"ok\": true")) << run.out;
}

TEST(ToolVerify, ReportsEveryKindOfMismatch) {
  auto flipRow7 = [](std::uint64_t r, std::size_t c, std::uint16_t& v) { if (r == 7 && c == 1) v ^= 1; };
  WriteRecording("changed.bin", TwoHeadstageChannels(), 512, flipRow7);
  ToolRun changed = RunTool({"verify", "changed.bin"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_TRUE(Contains(changed.err, "1 of 1024 samples differ")) << changed.err;
  EXPECT_TRUE(Contains(changed.err, "row 7, Headstage1/ai34: expected")) << changed.err;

  // The samples are right, but the sidecar puts the gap one row late: two rows disagree.
  WriteRecording("shifted.bin", TwoHeadstageChannels(), 512);
  RecordingDescription claimed = TwoHeadstageChannels();
  claimed.dataFile = "shifted.bin";
  claimed.samplesWritten = 512;
  claimed.gapsFilled = {{321, 301, 50}};
  std::ofstream(ScratchDirectory() + "/shifted.bin.json") << tavrotool::ToJson(claimed).Serialize();
  ToolRun shifted = RunTool({"verify", "shifted.bin"});
  EXPECT_EQ(shifted.status, 1);
  EXPECT_TRUE(Contains(shifted.err, "2 of 1024 samples differ")) << shifted.err;

  WriteRecording("short.bin", TwoHeadstageChannels(), 512);
  {
    RecordingDescription claimed = TwoHeadstageChannels();
    claimed.dataFile = "short.bin";
    claimed.samplesWritten = 513;
    std::ofstream(ScratchDirectory() + "/short.bin.json") << tavrotool::ToJson(claimed).Serialize();
  }
  ToolRun shortFile = RunTool({"verify", "short.bin"});
  EXPECT_EQ(shortFile.status, 1);
  EXPECT_TRUE(Contains(shortFile.err, "holds 2048 bytes")) << shortFile.err;

  ToolRun missing = RunTool({"verify", "missing.bin"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.err, "cannot read the sidecar missing.bin.json")) << missing.err;

  std::ofstream(ScratchDirectory() + "/broken.bin.json") << "{\"format\": \"tavro-recording\"";
  ToolRun broken = RunTool({"verify", "broken.bin"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(Contains(broken.err, "malformed JSON")) << broken.err;
}

}  // namespace
}  // namespace tavrotooltest
