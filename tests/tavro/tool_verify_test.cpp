// tavro verify against recordings written here from the simulator's sample function: one that
// crosses the time stamps' wrap and has a filled gap, the front-panel layout, and faults that
// verify must report.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
      // The sum is taken in 32 bits, so time stamps wrap as the device's do: from 0xFFFFFF00 with
      // one tick per sample, row 255 has index 0xFFFFFFFF and row 256 has index 0.
      std::uint32_t index = *d.firstTimestamp + static_cast<std::uint32_t>(r * d.ticksPerSample);
      // An input of 0 marks a headstage channel, whose sample depends on its stream. Panel inputs
      // count from 1 while the sample function counts from 0, and the panel's index counts frames
      // of 32 ticks.
      std::uint16_t value = channel.input != 0 ? tavrosim::PanelSample(index / 32, channel.input - 1)
                                               : tavrosim::StreamSample(channel.stream, index);
      // A gap is the half-open range from first to first + count, and a filled row holds 0. This
      // comes before the change function, so a test can alter filled rows as well.
      for (const tavrotool::FilledRows& gap : d.FilledOf(channel.stream)) {
        if (r >= gap.first && r < gap.first + gap.count) value = 0;
      }
      if (change) change(r, c, value);
      // Low byte first, whatever the byte order of the machine that runs the test.
      char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
      data.write(bytes, 2);
    }
  }
  std::ofstream(ScratchDirectory() + "/" + name + ".json") << tavrotool::ToJson(d).dump();
}

// Stream 320 is whole; stream 321 lacks rows 300 to 349. The gap lies behind the wrap at row 256
// (row 300 has index 44), so a wrong step over the wrap would also show around the gap.
RecordingDescription TwoHeadstageChannels() {
  RecordingDescription d;
  d.host = "127.0.60.10";
  d.kind = "headstage";
  d.rateNumerator = 25000;
  d.channels = {{"Headstage1/ai1", 320, 320, 0}, {"Headstage1/ai34", 321, 321, 0}};
  d.streams = {{320, 1, 0, {}}, {321, 1, 1, {{300, 50}}}};
  d.firstTimestamp = 0xFFFFFF00u;  // the recording crosses the wrap at row 256
  return d;
}


// The 512 rows put 256 on each side of the wrap. The gap belongs to one of the two channels, so 50
// samples are counted as filled, not 100.
TEST(ToolVerify, AcceptsARecordingThatMatchesTheSampleFunctionAcrossTheWrapWithAFilledGap) {
  WriteRecording("good.bin", TwoHeadstageChannels(), 512);
  ToolRun run = RunTool({"verify", "good.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "2 channels x 512 samples match")) << run.out;
  EXPECT_TRUE(Contains(run.out, "50 filled samples hold 0")) << run.out;
}

// All 32 channels share stream 6400 and differ by their input number alone. The first time stamp
// of 64 makes row 0 panel frame 2, so a check that counted frames from 0 would fail.
TEST(ToolVerify, AcceptsTheFrontPanelLayout) {
  RecordingDescription d;
  d.kind = "panel-analog-input";
  d.rateNumerator = 25000;
  d.ticksPerSample = 32;
  for (unsigned input = 1; input <= 32; ++input) d.channels.push_back({"PanelAnalogInput/ai" + std::to_string(input), 6400, 6400, input});
  d.streams = {{6400, 1, 0, {}}};
  d.firstTimestamp = 64;
  WriteRecording("panel.bin", d, 100);
  ToolRun run = RunTool({"verify", "panel.bin", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "\"ok\": true")) << run.out;
}

TEST(ToolVerify, ReportsEveryKindOfMismatch) {
  // Flipping the lowest bit changes the sample whatever its value, and row 7 lies outside the gap,
  // so exactly one of the 512 x 2 samples is wrong.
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
  // The file has zeros in rows 300 to 349. Row 300 now holds 0 where a sample is expected, and row
  // 350 a sample where 0 is expected; rows 301 to 349 agree with both versions.
  claimed.streams[1].filled = {{301, 50}};
  std::ofstream(ScratchDirectory() + "/shifted.bin.json") << tavrotool::ToJson(claimed).dump();
  ToolRun shifted = RunTool({"verify", "shifted.bin"});
  EXPECT_EQ(shifted.status, 1);
  EXPECT_TRUE(Contains(shifted.err, "2 of 1024 samples differ")) << shifted.err;

  WriteRecording("short.bin", TwoHeadstageChannels(), 512);
  {
    RecordingDescription claimed = TwoHeadstageChannels();
    claimed.dataFile = "short.bin";
    // One row more than the file has: 513 rows of two 2-byte samples need 2052 bytes, and the file
    // has 2048.
    claimed.samplesWritten = 513;
    std::ofstream(ScratchDirectory() + "/short.bin.json") << tavrotool::ToJson(claimed).dump();
  }
  ToolRun shortFile = RunTool({"verify", "short.bin"});
  EXPECT_EQ(shortFile.status, 1);
  EXPECT_TRUE(Contains(shortFile.err, "holds 2048 bytes")) << shortFile.err;

  ToolRun missing = RunTool({"verify", "missing.bin"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.err, "cannot read the sidecar missing.bin.json: No such file or directory")) << missing.err;

  // The closing brace is left out. No broken.bin is written either, so the expected message also
  // shows that the sidecar is examined first.
  std::ofstream(ScratchDirectory() + "/broken.bin.json") << "{\"format\": \"tavro-recording\"";
  ToolRun broken = RunTool({"verify", "broken.bin"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(Contains(broken.err, "cannot use the sidecar broken.bin.json: malformed JSON")) << broken.err;
}

TEST(ToolVerify, IsStrictAboutTheSidecarBeforeItReadsTheSamples) {
  WriteRecording("strict.bin", TwoHeadstageChannels(), 512);
  // Each case starts from a fresh, valid description and replaces the whole sidecar, so one case's
  // change does not carry over into the next. The samples in strict.bin stay right throughout;
  // what is refused is the sidecar.
  auto rewrite = [](const std::function<void(nlohmann::ordered_json&)>& change) {
    RecordingDescription d = TwoHeadstageChannels();
    d.dataFile = "strict.bin";
    d.samplesWritten = 512;
    nlohmann::ordered_json json = tavrotool::ToJson(d);
    change(json);
    std::ofstream(ScratchDirectory() + "/strict.bin.json") << json.dump();
  };
  struct Case {
    std::function<void(nlohmann::ordered_json&)> change;
    const char* message;
  };
  const Case cases[] = {
      {[](nlohmann::ordered_json& j) { j["channel_count"] = 1; }, "channel_count is 1 but channels lists 2"},
      {[](nlohmann::ordered_json& j) { j["version"] = 7; }, "version 7 is not one this tool reads"},
      // 2^62 rows of two channels would be 2^64 bytes: the size must not wrap to 0.
      {[](nlohmann::ordered_json& j) { j["samples_written"] = 1ull << 62; j["streams"][1]["filled"] = nlohmann::json::array(); },
       "make a file larger than any disk"},
  };
  for (const Case& c : cases) {
    rewrite(c.change);
    ToolRun run = RunTool({"verify", "strict.bin"});
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_TRUE(Contains(run.err, "cannot use the sidecar strict.bin.json: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
  }
}

TEST(ToolVerify, ReadsOnlyRegularFilesAndSidecarsOfAFewMegabytes) {
  WriteRecording("kinds.bin", TwoHeadstageChannels(), 512);
  const std::string dir = ScratchDirectory();
  // Nobody opens these pipes for writing, so a tool that simply opened one to read would block.
  // mkfifo fails if the name exists, hence the assertions.
  ASSERT_EQ(mkfifo((dir + "/pipe.json").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir + "/pipe.bin").c_str(), 0600), 0);
  // The pipe gets a valid sidecar, so that verify comes as far as the recording and has to refuse
  // that.
  std::ofstream(dir + "/pipe.bin.json") << ReadScratchFile("kinds.bin.json");
  // One byte above the limit of 4 MiB.
  std::ofstream(dir + "/huge.json") << std::string(4 * 1024 * 1024 + 1, ' ');
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"kinds.bin", "--sidecar", "/dev/zero"}, "cannot read the sidecar /dev/zero: it is a character device, not a regular file"},
      {{"kinds.bin", "--sidecar", "pipe.json"}, "cannot read the sidecar pipe.json: it is a FIFO, not a regular file"},
      {{"kinds.bin", "--sidecar", "."}, "cannot read the sidecar .: it is a directory"},
      {{"kinds.bin", "--sidecar", "huge.json"}, "cannot use the sidecar huge.json: it is larger than 4 MiB"},
      {{"pipe.bin"}, "cannot read the recording pipe.bin: it is a FIFO"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"verify"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    // /dev/zero has no end: reading it whole before judging it would show here as memory beyond 64
    // MiB.
    EXPECT_LT(run.peakKilobytes, 64 * 1024) << c.message << ": kB at the peak";
  }
  // The counter-check: a regular file named with --sidecar is accepted, so the refusals above are
  // not due to the option itself.
  ToolRun elsewhere = RunTool({"verify", "kinds.bin", "--sidecar", "kinds.bin.json"});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
}

TEST(ToolVerify, NeedsMemoryInProportionToTheFileNotToTheChannelCount) {
  // One row of 50000 channels (a sidecar of 2.4 MB): 100 kB of samples, which a read of
  // thousands of rows at once would turn into 400 MB.
  RecordingDescription d;
  d.kind = "headstage";
  d.rateNumerator = 25000;
  d.firstTimestamp = 0;
  // The same channel 50000 times over: verify has to accept repeated channels, and one stream
  // record serves them all.
  for (unsigned c = 0; c < 50000; ++c) d.channels.push_back({"Headstage1/ai1", 320, 320, 0});
  d.streams = {{320, 1, 0, {}}};
  WriteRecording("wide.bin", d, 1);
  ToolRun run = RunTool({"verify", "wide.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The bound of 200 MiB leaves ample room for parsing the sidecar but lies well under the 400 MB
  // of a read that ignores the file's size.
  EXPECT_LT(run.peakKilobytes, 200 * 1024) << "kB at the peak";
}

TEST(ToolVerify, ChecksTheValidityMaskAgainstTheFilledRows) {
  RecordingDescription d = TwoHeadstageChannels();
  d.maskFile = "masked.bin.mask";
  WriteRecording("masked.bin", d, 512);
  // Writes one byte per row, with bit 0 for stream 320 and bit 1 for stream 321; a set bit means
  // the row was received. In wrongRow the bit of stream 321 is inverted.
  auto writeMask = [](std::uint64_t wrongRow) {
    std::ofstream mask(ScratchDirectory() + "/masked.bin.mask", std::ios::binary);
    for (std::uint64_t r = 0; r < 512; ++r) {
      char bits = (r >= 300 && r < 350) ? 0x01 : 0x03;  // stream 321 (bit 1) filled in rows 300 to 349
      if (r == wrongRow) bits ^= 0x02;
      mask.put(bits);
    }
  };
  // No row has this number, so the mask comes out right.
  writeMask(~0ull);
  ToolRun good = RunTool({"verify", "masked.bin"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(Contains(good.out, "the validity mask marks exactly the filled rows")) << good.out;

  // Row 310 lies in the gap, so its byte turns from 0x01 to 0x03 and claims a filled row as
  // received. The recording and its sidecar stay as they were.
  writeMask(310);
  ToolRun wrong = RunTool({"verify", "masked.bin"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(Contains(wrong.err, "1 validity mask bits contradict the filled rows")) << wrong.err;
  EXPECT_TRUE(Contains(wrong.err, "row 310, mask bit of stream 321")) << wrong.err;
}

}  // namespace
}  // namespace tavrotooltest
