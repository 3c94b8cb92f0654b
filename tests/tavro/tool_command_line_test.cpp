// The tavro tool as a user meets it: bad command lines, files it must not touch, the help of
// every command, and the device commands against a simulator with a 64-channel headstage in
// slot 1, a microcontroller headstage that is not ready in slot 2, and nothing listening on a
// second address.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/test_network.h"
#include "tool_process.h"

namespace tavrotooltest {
namespace {

// Both addresses are built during static initialisation, so a malformed TAVRO_TEST_NET ends the
// program before a test runs.
const std::string kDevice = tavrotest::TestAddress(60, 10);
const std::string kNobody = tavrotest::TestAddress(60, 99);

// Puts a valid host and channel in front of `more`, so that a case built with it can fail only
// over the options it adds.
std::vector<std::string> Record(std::vector<std::string> more) {
  std::vector<std::string> words{"record", kDevice, "Headstage1/ai1"};
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// Status 2 stands for a command line that is refused, status 1 for a failure met while carrying
// out a valid one. The tests below rely on that difference to tell how far the tool got.
TEST(ToolCommandLine, EveryBadArgumentGetsAClearMessageAndStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    // A part of the expected error text, searched for anywhere in it, so a case can name just the
    // words that matter.
    const char* message;
  };
  // Limits are tried one step beyond: 604801 s is one more than seven days (7 * 86400 = 604800),
  // and 86401 is one more than the longest period. A value such as -2 is read as a bad number,
  // while a word starting with two dashes, such as --force, means that the value is missing.
  const Case cases[] = {
      {{}, "usage: tavro COMMAND"},
      {{"fly"}, "unknown command 'fly'"},
      {{"info"}, "info needs exactly one HOST"},
      {{"info", kDevice, "extra"}, "info needs exactly one HOST"},
      {{"info", kDevice, "--verbose"}, "unknown option --verbose"},
      {{"discover", "somewhere"}, "discover: unexpected argument 'somewhere'"},
      {{"record"}, "record needs a HOST"},
      {{"record", kDevice, "--seconds", "1", "--out", "x.bin"}, "at least one channel"},
      {Record({"--seconds", "604801", "--out", "x.bin"}), "leave it out to record until Ctrl-C"},
      {Record({"--out", "x.bin", "--json", "--quiet"}), "--quiet prints nothing but errors"},
      {Record({"--seconds", "1"}), "--out is required"},
      {Record({"--seconds", "0", "--out", "x.bin"}), "--seconds needs a decimal number greater than 0"},
      {Record({"--seconds", "-2", "--out", "x.bin"}), "not '-2'"},
      {Record({"--seconds", "ten", "--out", "x.bin"}), "not 'ten'"},
      // Decimal only, as the help writes numbers.
      {Record({"--seconds", "0x10", "--out", "x.bin"}), "not '0x10'"},
      {Record({"--seconds", "1e3", "--out", "x.bin"}), "not '1e3'"},
      {Record({"--seconds", "inf", "--out", "x.bin"}), "not 'inf'"},
      {Record({"--seconds", "1", "--seconds", "2", "--out", "x.bin"}), "--seconds is given twice"},
      {Record({"--seconds", "1", "--out"}), "--out needs a value"},
      // A value option followed by another option names the one that lacks its value.
      {Record({"--out", "--force", "--seconds", "1"}), "--out needs a value, but the option --force follows it"},
      {Record({"--seconds", "--out", "x.bin"}), "--seconds needs a value, but the option --out follows it"},
      {Record({"--seconds", "1", "--out", "x.bin", "--rate", "1000"}), "fixed at 25000 Hz"},
      {{"record", kDevice, "PanelAnalogInput", "--seconds", "1", "--out", "x.bin", "--rate", "100"},
       "must lie within 610.35 Hz to 73664.8 Hz, not 100"},
      {{"record", kDevice, "PanelAnalogInput", "--seconds", "1", "--out", "x.bin", "--rate", "nan"}, "not 'nan'"},
      {{"record", kDevice, "Headstage1/ai0", "--seconds", "1", "--out", "x.bin"}, "numbers channels from 1"},
      // Module names are taken whole: what follows a name is never read past.
      {{"record", kDevice, "Headstage1,Headstage2", "--seconds", "1", "--out", "x.bin"},
       "unknown module 'Headstage1,Headstage2' (the modules acquired are Headstage1 to Headstage10, PanelAnalogInput and PanelDigitalIO)"},
      {{"record", kDevice, "Headstage11", "--seconds", "1", "--out", "x.bin"}, "unknown module 'Headstage11'"},
      {{"monitor", kDevice, "Headstage1x"}, "unknown module 'Headstage1x'"},
      {Record({"--seconds", "1", "--out", "-"}), "give --sidecar FILE"},
      {Record({"--seconds", "1", "--out", "-", "--sidecar", "s.json", "--mask"}), "--mask needs a file"},
      {{"verify"}, "verify needs exactly one recording FILE"},
      {{"verify", "x.bin", "--sidecar"}, "--sidecar needs a value"},
      {{"monitor", kDevice, "Headstage1/ai1", "--period", "86401"}, "--period may be at most 86400"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.arguments);
    // The empty command line needs its own label, since taking the first or last element of an
    // empty vector is undefined.
    std::string shown = c.arguments.empty() ? "(no arguments)" : c.arguments[0] + " ... " + c.arguments.back();
    EXPECT_EQ(run.status, 2) << shown << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << shown << ": " << run.err;
    // Standard output has to stay empty even on errors, because a recording or JSON may be piped
    // from it.
    EXPECT_TRUE(run.out.empty()) << shown << ": " << run.out;
  }
}

// These command lines are well formed, so the status is 1 and not 2.
TEST(ToolCommandLine, FilesThatCannotOrMustNotBeWrittenAreFileFailuresAndLeaveThingsAsTheyWere) {
  // The unnamed stream closes at the end of the statement, so the text is on disk before the tool
  // runs.
  std::ofstream(ScratchDirectory() + "/taken.bin") << "precious";
  std::ofstream(ScratchDirectory() + "/fresh.bin.json") << "precious";
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // In the last case fresh.bin itself does not exist. The recording is refused over its default
  // sidecar, named by adding .json to the samples' file, so both names have to be checked before
  // either file is written.
  const Case cases[] = {
      {Record({"--seconds", "1", "--out", "no-such-dir/x.bin"}), "cannot write no-such-dir/x.bin: No such file or directory"},
      {Record({"--seconds", "1", "--out", "taken.bin"}), "taken.bin exists: give --force to replace it"},
      {Record({"--seconds", "1", "--out", "fresh.bin"}), "fresh.bin.json exists: give --force to replace it"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments.back() << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
  }
  EXPECT_EQ(ReadScratchFile("taken.bin"), "precious");
  EXPECT_EQ(ReadScratchFile("fresh.bin.json"), "precious");
  EXPECT_FALSE(ScratchFileExists("fresh.bin")) << "a refused recording leaves no file behind";
}

// Two outputs sharing one file would overwrite each other, so the tool has to compare the files
// behind the names and not their spelling. The cases reach one file through an equal name, a
// detour by a directory, a symbolic link, a hard link and a link whose target does not exist yet.
TEST(ToolCommandLine, TheSamplesSidecarAndMaskOfARecordingMustBeThreeFiles) {
  const std::string dir = ScratchDirectory();
  std::ofstream(dir + "/mine.bin") << "precious";
  std::filesystem::create_directories(dir + "/sub");
  // A relative link target is resolved from the link's own directory, so both links point inside
  // the scratch directory. Creating a link raises an error if its name is already taken, so these
  // names must be unused when the test starts.
  std::filesystem::create_symlink("mine.bin", dir + "/soft.bin");
  std::filesystem::create_symlink("not-yet.bin", dir + "/dangling.json");
  std::filesystem::create_hard_link(dir + "/mine.bin", dir + "/hard.bin");
  struct Case {
    std::vector<std::string> files;
    const char* message;
  };
  // The second case clashes with the default mask name, the samples' name plus .mask. The last
  // clashes with a file the user never named: the sidecar take.json is first written as
  // take.json.part, which is also the samples' file.
  const Case cases[] = {
      {{"--out", "mine.bin", "--sidecar", "mine.bin"}, "the sidecar mine.bin is the same file as the samples' file mine.bin"},
      {{"--out", "mine.bin", "--sidecar", "mine.bin.mask", "--mask"}, "the mask mine.bin.mask is the same file as the sidecar"},
      {{"--out", "mine.bin", "--sidecar", "sub/../mine.bin"}, "is the same file as the samples' file"},
      {{"--out", "mine.bin", "--sidecar", "soft.bin"}, "the sidecar soft.bin is the same file"},
      {{"--out", "mine.bin", "--sidecar", "hard.bin"}, "the sidecar hard.bin is the same file"},
      {{"--out", "not-yet.bin", "--sidecar", "dangling.json"}, "the sidecar dangling.json is the same file"},
      {{"--out", "take.json.part", "--sidecar", "take.json"}, "the sidecar's temporary file take.json.part is the same file"},
  };
  for (const Case& c : cases) {
    // --force takes away the "exists" refusal, which would otherwise end several cases early with
    // status 1. It also shows that permission to replace files does not cover this clash.
    std::vector<std::string> arguments = Record({"--seconds", "1", "--force"});
    arguments.insert(arguments.end(), c.files.begin(), c.files.end());
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.status, 2) << c.message << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_TRUE(Contains(run.err, "need a file each")) << run.err;
  }
  // With --force given, unchanged content shows that the clash was found before the file was
  // opened for writing.
  EXPECT_EQ(ReadScratchFile("mine.bin"), "precious");
  EXPECT_FALSE(ScratchFileExists("not-yet.bin")) << "a refused recording leaves no file behind";
}

TEST(ToolCommandLine, VersionIsTheProjectsVersion) {
  ToolRun run = RunTool({"--version"});
  EXPECT_EQ(run.status, 0);
  // The whole output is compared, so an extra line or word fails too.
  EXPECT_EQ(run.out, std::string("tavro ") + TAVRO_TOOL_VERSION + "\n");
}

TEST(ToolCommandLine, EveryCommandHasItsOwnHelp) {
  ToolRun top = RunTool({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_TRUE(Contains(top.out, "tavro record HOST CHANNELS..."));
  // The names are listed by hand: a new command is covered only once it is added here.
  for (const char* command : {"discover", "info", "record", "monitor", "verify"}) {
    ToolRun run = RunTool({command, "--help"});
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    EXPECT_TRUE(Contains(run.out, std::string("tavro ") + command)) << run.out;
    EXPECT_TRUE(Contains(run.out, "--json")) << command << ": " << run.out;
  }
}

// Printed bounds are rounded, and a bound rounded outwards would be refused by the tool's own
// range check. The test therefore reads both numbers out of the help and gives them back as
// --rate.
TEST(ToolCommandLine, TheFrontPanelRatesTheHelpPrintsAreAccepted) {
  ToolRun help = RunTool({"record", "--help"});
  // The matches point into help.out, so that string must stay alive and unchanged while they are
  // read.
  std::smatch bounds;
  ASSERT_TRUE(std::regex_search(help.out, bounds, std::regex(R"(([0-9.]+) Hz to ([0-9.]+) Hz)"))) << help.out;
  for (std::string rate : {bounds[1].str(), bounds[2].str()}) {
    // Accepted: the recording gets past the command line and fails only at the device.
    ToolRun run = RunTool({"record", kNobody, "PanelAnalogInput", "--rate", rate, "--seconds", "1", "--out", "rate.bin"});
    EXPECT_EQ(run.status, 1) << rate << ": " << run.err;
    // Reaching the connection attempt proves that the rate passed. kNobody makes the run end there
    // instead of recording for a second.
    EXPECT_TRUE(Contains(run.err, "cannot open Tavro at " + kNobody)) << rate << ": " << run.err;
  }
}

TEST(ToolInfo, ListsIdentityModulesReadinessSerialsAndChannelCounts) {
  ToolRun run = RunTool({"info", kDevice});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "serial number  abcd")) << run.out;
  EXPECT_TRUE(Contains(run.out, "data exchange protocol 0 (compatible)")) << run.out;
  // The blanks are part of the comparison, so changing a column's width or order in the tool means
  // changing these lines.
  EXPECT_TRUE(Contains(run.out, "Headstage1              64-channel headstage        ready      0102    64")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Headstage2              microcontroller headstage   not ready  0007    -  (status 0x10")) << run.out;
  EXPECT_TRUE(Contains(run.out, "PanelDigitalIO          front-panel digital I/O     present    -       6")) << run.out;
  EXPECT_TRUE(Contains(run.out, "PanelAnalogInput        front-panel analog input    present    -       32  (inputs ai1-ai32, opened together)")) << run.out;
  // The three dashes stand in the columns for readiness, serial and channel count, none of which
  // is given for an output.
  for (const char* output : {"PanelAnalogOutput       front-panel analog output ", "AudioMonitorLineOutput  audio monitor line output "})
    EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string(output) + " +- +- +-  \\(output: not opened by this component\\)"))) << run.out;

  ToolRun json = RunTool({"info", kDevice, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"serial_number\": \"abcd\"")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"channels\": 64")) << json.out;
  // The headstage that is not ready cannot be opened, and says so.
  std::regex notReady(R"("name": "Headstage2",\s*"kind": "microcontroller headstage",\s*"openable": false,\s*"ready": false)");
  // The pattern allows any white space between the fields but fixes their order.
  EXPECT_TRUE(std::regex_search(json.out, notReady)) << json.out;
}

TEST(ToolDiscover, ListsEachDeviceThatAnswersWithItsSerialAndSaysWhenNoneDoes) {
  // The probe goes where --broadcast says: here the simulator's own address, and one where
  // nothing listens.
  ToolRun run = RunTool({"discover", "--broadcast", kNobody, "--broadcast", kDevice});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kDevice + "  serial abcd\n");
  EXPECT_EQ(run.err, "");
  ToolRun json = RunTool({"discover", "--broadcast", kDevice, "--json"});
  EXPECT_EQ(json.out, "[{\"address\":\"" + kDevice + "\",\"host\":\"" + kDevice + "\",\"serial_number\":\"abcd\"}]\n");

  ToolRun none = RunTool({"discover", "--broadcast", kNobody});
  // Finding nothing is a valid result: the status is 0 and the notice goes to standard error, so a
  // script reading the list simply gets an empty one.
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "tavro: no device answered within 0.5 s\n");

  // One octet too few, an octet above 255, a trailing dot and a host name: each is refused as a
  // usage error.
  for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.3.4.", "lab-pc"}) {
    ToolRun refused = RunTool({"discover", "--broadcast", bad});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_TRUE(Contains(refused.err, std::string("'") + bad + "' is not a dotted IPv4 address")) << refused.err;
  }
}

TEST(ToolInfo, AFailureOfTheComponentIsShownWithItsOwnTextAndStatusOne) {
  ToolRun refused = RunTool({"info", kNobody});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, "cannot open Tavro at " + kNobody + ": Function \"connect\" failed")) << refused.err;

  // The device does answer at kDevice, so the added port is what makes this fail. The text is not
  // split at the colon: the message repeats it whole as the host. Only the start of the message is
  // compared, not the reason that follows.
  ToolRun unresolved = RunTool({"info", kDevice + ":49576"});
  EXPECT_EQ(unresolved.status, 1);
  EXPECT_TRUE(Contains(unresolved.err, "cannot open Tavro at " + kDevice + ":49576: ")) << unresolved.err;
}

// These names are well formed, and only the device can tell that they do not fit, so the status is
// 1. Compare Headstage1/ai0 above, which is wrong on any device and gives 2.
TEST(ToolRecord, ModuleAndChannelErrorsSayWhatExists) {
  struct Case {
    std::string channels;
    const char* message;
  };
  // An empty slot, a headstage present but not ready, and ai65, one past the last of 64 channels.
  const Case cases[] = {
      {"Headstage4/ai1", "cannot record: Headstage4: no headstage in slot 4"},
      {"Headstage2/ai1", "cannot record: Headstage2: The requested headstage is not ready"},
      {"Headstage1/ai65", "cannot record: Headstage1/ai65: Invalid channel name (Headstage1 has ai1 to ai64)"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool({"record", kDevice, c.channels, "--seconds", "1", "--out", "refused.bin"});
    EXPECT_EQ(run.status, 1) << c.channels;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    // A recording refused by the device must not leave an empty samples' file behind.
    EXPECT_FALSE(ScratchFileExists("refused.bin"));
  }
}

}  // namespace
}  // namespace tavrotooltest
