// tavro record against simulators: a clean recording that matches the sample function sample for
// sample, a recording with injected loss whose gaps are filled at the right places and listed in
// the sidecar, streams that deliver nothing, the front panel and the digital ports, recordings
// ended by Ctrl-C and SIGTERM, a full disk, samples on standard output (also into a pipe nobody
// reads), slow control replies, a datagram too large to receive and a device that pauses.
//   .60.11 of the test network  a 64-channel headstage in slot 1, nothing lost
//   .60.12  the same, dropping datagrams 3 and 4 of stream 320 (ai1), datagram 10 of
//           stream 383 (ai33) and datagram 2 of the front-panel stream 6400, and every
//           datagram of stream 322 (ai2)
//   .60.13  a 64-channel headstage whose control replies each take 2 s, within the
//           component's 3 s bound
//   .60.14  a 64-channel headstage that never sends a datagram
//   .60.15  a 64-channel headstage whose datagram 5 of stream 320 is 1600 bytes long
//   .60.17  a 64-channel headstage the test starts, pauses and lets go on
//   .60.18  a recording played back, started by its test
// Every datagram carries 744 samples (736 = 23 frames for the front panel).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "recording_description.h"
#include "support/test_network.h"
#include "tool_process.h"

namespace tavrotool {
void PrintTo(const FilledRows& r, std::ostream* os) { *os << "{from " << r.first << ", " << r.count << "}"; }
}  // namespace tavrotool

namespace tavrotooltest {
namespace {

using tavrotool::FilledRows;
using tavrotool::RecordingDescription;

const std::string kClean = tavrotest::TestAddress(60, 11);
const std::string kLossy = tavrotest::TestAddress(60, 12);
const std::string kSlowReplies = tavrotest::TestAddress(60, 13);
const std::string kMute = tavrotest::TestAddress(60, 14);
const std::string kOversize = tavrotest::TestAddress(60, 15);
const std::string kPausing = tavrotest::TestAddress(60, 17);  // started by its test
const std::string kPlayer = tavrotest::TestAddress(60, 18);   // started by its test

// A tmpfs of `size` at NAME in the scratch directory, in a mount namespace of this test program
// alone, so that the machine never sees it; it goes with the program. Needs root, and a program
// with one thread.
class SmallDisk {
 public:
  SmallDisk(const std::string& name, const std::string& size) : path_(ScratchDirectory() + "/" + name) {
    std::filesystem::create_directories(path_);
    if (unshare(CLONE_NEWNS) != 0) {
      reason_ = std::string("no mount namespace of its own (root and one thread needed): ") + std::strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tavro-test", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount(path_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
  bool mounted_ = false;
};

RecordingDescription Sidecar(const std::string& name) {
  std::ifstream in(ScratchDirectory() + "/" + name + ".json");
  std::stringstream text;
  text << in.rdbuf();
  return tavrotool::DescriptionFromJson(text.str());
}


TEST(ToolRecord, AllSixtyFourChannelsMatchTheSampleFunction) {
  ToolRun run = RunTool({"record", kClean, "Headstage1/ai1-64", "--seconds", "1", "--out", "clean.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "recorded 64 channels x 25000 samples (1.000 s at 25000 Hz) into clean.bin")) << run.out;
  EXPECT_FALSE(Contains(run.out, "\r")) << "no progress line when the output is not a terminal";

  RecordingDescription d = Sidecar("clean.bin");
  EXPECT_TRUE(d.complete);
  EXPECT_EQ(d.stoppedBy, "duration");
  EXPECT_EQ(d.samplesWritten, 25000u);
  EXPECT_EQ(d.rateNumerator, 25000u);
  EXPECT_EQ(d.rateDenominator, 1u);
  ASSERT_EQ(d.channels.size(), 64u);
  EXPECT_EQ(d.channels[0].name, "Headstage1/ai1");
  EXPECT_EQ(d.channels[0].identifier, 320);
  EXPECT_EQ(d.channels[33].identifier, 321) << "ai34";
  EXPECT_EQ(d.datagramsLost, 0u);
  ASSERT_EQ(d.streams.size(), 64u);
  for (const tavrotool::StreamRecord& s : d.streams) EXPECT_TRUE(s.filled.empty()) << s.stream;

  ToolRun verify = RunTool({"verify", "clean.bin"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.out, "1600000 compared")) << verify.out;
}

TEST(ToolRecord, LostDatagramsAreFilledInPlaceListedAndMasked) {
  ToolRun run = RunTool({"record", kLossy, "Headstage1/ai1,ai33-34", "--seconds", "1", "--out", "lossy.bin", "--mask"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The summary says per stream what was filled.
  EXPECT_TRUE(Contains(run.out, "filled Headstage1/ai1 (stream 320): 1488 rows filled, 2 datagrams lost")) << run.out;
  EXPECT_TRUE(Contains(run.out, "filled Headstage1/ai33 (stream 383): 744 rows filled, 1 datagrams lost")) << run.out;
  EXPECT_FALSE(Contains(run.out, "stream 321")) << run.out;

  RecordingDescription d = Sidecar("lossy.bin");
  EXPECT_EQ(d.samplesWritten, 25000u);
  EXPECT_EQ(d.datagramsLost, 3u);
  ASSERT_EQ(d.streams.size(), 3u);
  EXPECT_EQ(d.streams[0].filled, (std::vector<FilledRows>{{3 * 744, 2 * 744}}));
  EXPECT_EQ(d.streams[1].filled, (std::vector<FilledRows>{{10 * 744, 744}}));
  EXPECT_EQ(d.streams[0].datagramsLost, 2u);
  EXPECT_EQ(d.streams[1].datagramsLost, 1u);
  EXPECT_EQ(d.streams[2].datagramsLost, 0u);

  // Everything outside the gaps is exactly where the sample function puts it: nothing shifted.
  // The validity mask marks exactly those rows.
  ToolRun verify = RunTool({"verify", "lossy.bin"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.out, "2232 filled samples hold 0")) << verify.out;
  EXPECT_TRUE(Contains(verify.out, "the validity mask marks exactly the filled rows")) << verify.out;
  EXPECT_EQ(ReadScratchFile("lossy.bin.mask").size(), 25000u) << "one byte per row for three streams";
}

TEST(ToolRecord, AStreamThatDeliversNothingFailsTheRecordingButLeavesItsFile) {
  // The lossy simulator sends nothing at all on stream 322 (ai2); ai1 loses two datagrams.
  ToolRun run = RunTool({"record", kLossy, "Headstage1/ai1-2", "--seconds", "0.4", "--out", "silent.bin"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "a stream delivered nothing: Headstage1/ai2 (stream 322)")) << run.err;
  RecordingDescription d = Sidecar("silent.bin");
  EXPECT_TRUE(d.complete);
  EXPECT_TRUE(Contains(d.error, "delivered nothing")) << d.error;
  EXPECT_EQ(d.samplesWritten, 10000u);
  ASSERT_EQ(d.streams.size(), 2u);
  EXPECT_EQ(d.streams[0].filled, (std::vector<FilledRows>{{3 * 744, 2 * 744}}));
  EXPECT_EQ(d.streams[1].filled, (std::vector<FilledRows>{{0, 10000}}));
  EXPECT_EQ(d.streams[1].datagramsReceived, 0u);
  EXPECT_EQ(RunTool({"verify", "silent.bin"}).status, 0);
}

TEST(ToolRecord, FrontPanelAtAChosenRateWithALostFrameBuffer) {
  ToolRun run = RunTool({"record", kLossy, "PanelAnalogInput/ai1-ai32", "--rate", "10000", "--seconds", "1", "--out", "panel.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  RecordingDescription d = Sidecar("panel.bin");
  EXPECT_EQ(d.rateNumerator, 10000u);
  EXPECT_EQ(d.rateDenominator, 1u);
  EXPECT_EQ(d.ticksPerSample, 32u);
  ASSERT_EQ(d.channels.size(), 32u);
  EXPECT_EQ(d.channels[31].name, "PanelAnalogInput/ai32");
  EXPECT_EQ(d.samplesWritten, 10000u);
  EXPECT_EQ(d.streams.at(0).filled, (std::vector<FilledRows>{{2 * 23, 23}}));
  ToolRun verify = RunTool({"verify", "panel.bin"});
  EXPECT_EQ(verify.status, 0) << verify.err;
}

TEST(ToolRecord, DigitalPortsAreUnsigned) {
  ToolRun run = RunTool({"record", kClean, "PanelDigitalIO/port1-6", "--seconds", "0.2", "--out", "ports.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  RecordingDescription d = Sidecar("ports.bin");
  EXPECT_EQ(d.samplesWritten, 5000u);
  EXPECT_EQ(d.sampleType, "uint16");
  ASSERT_EQ(d.channels.size(), 6u);
  EXPECT_EQ(d.channels[5].identifier, 6437);
  EXPECT_EQ(RunTool({"verify", "ports.bin"}).status, 0);
}

TEST(ToolRecord, ARecordingWithoutALengthEndsInOrderOnCtrlCOrSigterm) {
  struct Case {
    int signal;
    const char* stoppedBy;
    const char* said;
  };
  for (const Case& c : {Case{SIGINT, "interrupt", "stopped by Ctrl-C"}, Case{SIGTERM, "terminate", "stopped by SIGTERM"}}) {
    RunOptions stop{1500, c.signal};
    ToolRun run = RunTool({"record", kClean, "Headstage1/ai1-8", "--out", "open.bin", "--force"}, stop);
    EXPECT_EQ(run.status, 0) << c.stoppedBy << ": " << run.err;
    EXPECT_TRUE(Contains(run.out, c.said)) << run.out;
    RecordingDescription d = Sidecar("open.bin");
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.stoppedBy, c.stoppedBy);
    EXPECT_EQ(d.samplesRequested, 0u) << "no length was asked for";
    EXPECT_GT(d.samplesWritten, 0u);
    EXPECT_TRUE(Contains(run.out, "recorded 8 channels x " + std::to_string(d.samplesWritten) + " samples")) << run.out;
    ToolRun verify = RunTool({"verify", "open.bin"});
    EXPECT_EQ(verify.status, 0) << verify.err;
  }
  ToolRun quiet = RunTool({"record", kClean, "Headstage1/ai1-8", "--out", "quiet.bin", "--quiet"}, RunOptions{800, SIGTERM});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "") << "--quiet prints nothing but errors";
  EXPECT_TRUE(Sidecar("quiet.bin").complete);
}

TEST(ToolRecord, ADeviceThatSendsNothingFailsWithoutAFilledFile) {
  ToolRun run = RunTool({"record", kMute, "Headstage1/ai1-4", "--seconds", "1", "--out", "mute.bin"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string lost = "no data from Tavro at " + kMute + " for 5 s while the acquisition ran";
  EXPECT_TRUE(Contains(run.err, lost)) << run.err;
  EXPECT_TRUE(Contains(run.err, "streams delivered nothing: Headstage1/ai1 (stream 320), Headstage1/ai2 (stream 322)")) << run.err;
  RecordingDescription d = Sidecar("mute.bin");
  EXPECT_EQ(d.samplesWritten, 0u) << "nothing is made up";
  EXPECT_FALSE(d.complete);
  EXPECT_EQ(d.stoppedBy, "error");
  EXPECT_TRUE(Contains(d.error, lost)) << d.error;
}

TEST(ToolRecord, TheClockStartsWithTheFirstDatagramNotBeforeTheSlowStartExchanges) {
  // Opening, the channel set and the start take several 2 s exchanges: more than the
  // recording's length and its grace period together.
  ToolRun run = RunTool({"record", kSlowReplies, "Headstage1/ai1-4", "--seconds", "1", "--out", "slow.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  RecordingDescription d = Sidecar("slow.bin");
  EXPECT_EQ(d.samplesWritten, 25000u);
  for (const tavrotool::StreamRecord& s : d.streams) EXPECT_TRUE(s.filled.empty()) << s.stream;
  EXPECT_EQ(RunTool({"verify", "slow.bin"}).status, 0);
}

TEST(ToolRecord, ADatagramTooLargeToReceiveLosesOnlyItself) {
  ToolRun run = RunTool({"record", kOversize, "Headstage1/ai1-2", "--seconds", "1", "--out", "oversize.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "failed receives: 1")) << run.out;
  RecordingDescription d = Sidecar("oversize.bin");
  EXPECT_EQ(d.samplesWritten, 25000u);
  EXPECT_EQ(d.failedReceives, 1u);
  // The simulator's oversize datagram carried (1600 - 12) / 2 samples, all of them lost.
  EXPECT_EQ(d.streams.at(0).filled, (std::vector<FilledRows>{{5 * 744, 794}}));
  EXPECT_EQ(RunTool({"verify", "oversize.bin"}).status, 0);
}

TEST(ToolRecord, AFullDiskIsAFileFailureWithTheSystemsReason) {
  // /dev/full takes no byte: every write fails with ENOSPC.
  ToolRun run = RunTool({"record", kClean, "Headstage1/ai1-64", "--seconds", "1", "--out", "/dev/full", "--force",
                         "--sidecar", "full.json"});
  EXPECT_EQ(run.status, 1) << "not a crash: " << run.err;
  EXPECT_TRUE(Contains(run.err, "cannot write /dev/full: No space left on device")) << run.err;
  RecordingDescription d = tavrotool::DescriptionFromJson(ReadScratchFile("full.json"));
  EXPECT_FALSE(d.complete);
  EXPECT_EQ(d.samplesWritten, 0u) << "the sidecar counts only what the file took";
  EXPECT_TRUE(Contains(d.error, "No space left on device")) << d.error;
}

TEST(ToolRecord, AFullDiskKeepsWholeRowsOnWhichFileSidecarAndSummaryAgree) {
  SmallDisk disk("small", "1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  // The sidecar shares the disk: its last version must still find room.
  ToolRun run = RunTool({"record", kClean, "Headstage1/ai1-64", "--seconds", "3", "--out", "small/take.bin", "--mask"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "cannot write small/take.bin: No space left on device")) << run.err;
  RecordingDescription d = Sidecar("small/take.bin");
  EXPECT_FALSE(d.complete);
  EXPECT_EQ(d.stoppedBy, "error");
  EXPECT_TRUE(Contains(d.error, "No space left on device")) << d.error;
  EXPECT_FALSE(d.maskFile) << "a mask that could not be written whole is not named";
  ASSERT_GT(d.samplesWritten, 1000u);
  EXPECT_EQ(ReadScratchFile("small/take.bin").size(), d.samplesWritten * 64 * 2) << "whole rows, as many as the sidecar says";
  EXPECT_TRUE(Contains(run.out, "FAILED, kept 64 channels x " + std::to_string(d.samplesWritten) + " samples")) << run.out;
  EXPECT_FALSE(Contains(run.out, "recorded ")) << run.out;
  ToolRun verify = RunTool({"verify", "small/take.bin"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.out, "marks the recording incomplete (error)")) << verify.out;
}

TEST(ToolRecord, SamplesOnStandardOutputWithTheSidecarKeptElsewhere) {
  ToolRun run = RunTool({"record", kClean, "Headstage1/ai1-3", "--seconds", "0.2", "--out", "-", "--sidecar", "kept.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.size(), 5000u * 3 * 2) << "only samples on standard output";
  EXPECT_TRUE(Contains(run.err, "recorded 3 channels x 5000 samples")) << run.err;
  RecordingDescription d = tavrotool::DescriptionFromJson(ReadScratchFile("kept.json"));
  EXPECT_EQ(d.dataFile, "-");
  std::ofstream(ScratchDirectory() + "/piped.bin", std::ios::binary) << run.out;
  ToolRun verify = RunTool({"verify", "piped.bin", "--sidecar", "kept.json"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.out, "3 channels x 5000 samples match")) << verify.out;
}

TEST(ToolRecord, StandardOutputWhoseReaderHasGoneIsAFailureWithAFinalSidecar) {
  RunOptions closed;
  closed.closedStandardOutput = true;
  ToolRun run = RunTool({"record", kClean, "Headstage1/ai1-4", "--seconds", "2", "--out", "-", "--sidecar", "gone.json"}, closed);
  EXPECT_EQ(run.signal, 0) << "not ended by SIGPIPE";
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "cannot write standard output: Broken pipe")) << run.err;
  RecordingDescription d = tavrotool::DescriptionFromJson(ReadScratchFile("gone.json"));
  EXPECT_FALSE(d.complete);
  EXPECT_EQ(d.stoppedBy, "error");
  EXPECT_EQ(d.samplesWritten, 0u);
}

TEST(ToolRecord, ADeviceThatPausesAndGoesOnIsRecordedWhole) {
  SimulatorProcess device({"--address", kPausing, "--management-port", "0", "--headstage", "1:64:ready:0x0102"});
  RunOptions pause;
  pause.whileRunning = [&, paused = false, resumed = false](std::chrono::milliseconds elapsed) mutable {
    if (!paused && elapsed >= std::chrono::milliseconds(700)) device.Pause(), paused = true;
    if (!resumed && elapsed >= std::chrono::milliseconds(3700)) device.Resume(), resumed = true;
  };
  // Three seconds without data: longer than the recording and its grace period, shorter than the
  // silence that ends one.
  ToolRun run = RunTool({"record", kPausing, "Headstage1/ai1-8", "--seconds", "1.5", "--out", "paused.bin"}, pause);
  ASSERT_EQ(run.status, 0) << run.err;
  RecordingDescription d = Sidecar("paused.bin");
  EXPECT_EQ(d.samplesWritten, 37500u);
  EXPECT_EQ(d.datagramsLost, 0u) << "late rows are not lost rows";
  for (const tavrotool::StreamRecord& s : d.streams) EXPECT_TRUE(s.filled.empty()) << s.stream;
  EXPECT_EQ(RunTool({"verify", "paused.bin"}).status, 0);
}

TEST(ToolRecord, ARecordingPlayedBackAsADeviceIsRecordedBackSampleForSample) {
  // Filled rows play back as the zeros they are.
  ASSERT_EQ(RunTool({"record", kLossy, "Headstage1/ai1,ai33-34", "--seconds", "0.5", "--out", "original.bin"}).status, 0);
  SimulatorProcess player({"--address", kPlayer, "--management-port", "0", "--play", ScratchDirectory() + "/original.bin"});
  ToolRun info = RunTool({"info", kPlayer});
  EXPECT_TRUE(Contains(info.out, "Headstage1              64-channel headstage        ready      0102")) << info.out;
  ToolRun run = RunTool({"record", kPlayer, "Headstage1/ai1,ai33-34", "--seconds", "0.5", "--out", "again.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  RecordingDescription d = Sidecar("again.bin");
  EXPECT_EQ(d.firstTimestamp, 0u);
  EXPECT_EQ(d.datagramsLost, 0u);
  EXPECT_EQ(d.rateNumerator, 25000u);
  EXPECT_TRUE(ReadScratchFile("again.bin") == ReadScratchFile("original.bin")) << "the same samples";
  // It loops: a longer recording goes on with the first row again.
  ASSERT_EQ(RunTool({"record", kPlayer, "Headstage1/ai1,ai33-34", "--seconds", "0.6", "--out", "looped.bin"}).status, 0);
  const std::string looped = ReadScratchFile("looped.bin"), original = ReadScratchFile("original.bin");
  EXPECT_TRUE(looped.substr(0, original.size()) == original);
  EXPECT_TRUE(looped.substr(original.size()) == original.substr(0, looped.size() - original.size()));
}

}  // namespace
}  // namespace tavrotooltest
