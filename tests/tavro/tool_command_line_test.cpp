// The tavro tool as a user meets it: bad command lines, and the device commands against a
// simulator with a 64-channel headstage in slot 1, a microcontroller headstage that is not ready
// in slot 2, and nothing listening on a second address.
#include <gtest/gtest.h>

#include "tool_process.h"

namespace tavrotooltest {
namespace {

constexpr char kDevice[] = "127.0.60.10";
constexpr char kNobody[] = "127.0.60.99";


TEST(ToolCommandLine, EveryBadArgumentGetsAClearMessageAndStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{}, "usage: tavro COMMAND"},
      {{"fly"}, "unknown command 'fly'"},
      {{"info"}, "info needs exactly one HOST"},
      {{"info", kDevice, "extra"}, "info needs exactly one HOST"},
      {{"info", kDevice, "--verbose"}, "unknown option --verbose"},
      {{"discover", "somewhere"}, "discover takes no arguments"},
      {{"discover", "--json=yes"}, "--json takes no value"},
      {{"record"}, "record needs a HOST"},
      {{"record", kDevice, "--seconds", "1", "--out", "x.bin"}, "at least one channel"},
      {{"record", kDevice, "Headstage1/ai1", "--out", "x.bin"}, "--seconds is required"},
      {{"record", kDevice, "Headstage1/ai1", "--seconds", "1"}, "--out is required"},
      {{"record", kDevice, "Headstage1/ai1", "--seconds", "0", "--out", "x.bin"}, "--seconds needs a number greater than 0"},
      {{"record", kDevice, "Headstage1/ai1", "--seconds", "-2", "--out", "x.bin"}, "not '-2'"},
      {{"record", kDevice, "Headstage1/ai1", "--seconds", "ten", "--out", "x.bin"}, "not 'ten'"},
      {{"record", kDevice, "Headstage1/ai1", "--seconds", "1", "--seconds", "2", "--out", "x.bin"}, "--seconds is given twice"},
      {{"record", kDevice, "Headstage1/ai1", "--seconds", "1", "--out"}, "--out needs a value"},
      {{"record", kDevice, "Headstage1/ai1", "--seconds", "1", "--out", "x.bin", "--rate", "1000"},
       "fixed at 25000 Hz"},
      {{"record", kDevice, "PanelAnalogInput", "--seconds", "1", "--out", "x.bin", "--rate", "100"}, "610.3515625"},
      {{"record", kDevice, "PanelAnalogInput", "--seconds", "1", "--out", "x.bin", "--rate", "nan"}, "not 'nan'"},
      {{"record", kDevice, "Headstage1/ai0", "--seconds", "1", "--out", "x.bin"}, "numbers channels from 1"},
      {{"record", kDevice, "Headstage1/ai1", "PanelDigitalIO/port1", "--seconds", "1", "--out", "x.bin"},
       "one recording uses one kind"},
      {{"record", kDevice, "Headstage1/ai1", "--seconds", "1", "--out", "no-such-dir/x.bin"}, "cannot write"},
      {{"verify"}, "verify needs exactly one recording FILE"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.arguments);
    std::string shown = c.arguments.empty() ? "(no arguments)" : c.arguments[0];
    EXPECT_EQ(run.status, 2) << shown << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << shown << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << shown << ": " << run.out;
  }
}

TEST(ToolCommandLine, HelpGoesToStandardOutput) {
  ToolRun run = RunTool({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.out, "tavro record HOST CHANNELS..."));
}

TEST(ToolInfo, ListsIdentityModulesReadinessSerialsAndChannelCounts) {
  ToolRun run = RunTool({"info", kDevice});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "serial number  abcd")) << run.out;
  EXPECT_TRUE(Contains(run.out, "data exchange protocol 0 (compatible)")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Headstage1              64-channel headstage        ready      0102    64")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Headstage2              microcontroller headstage   not ready  0007    -")) << run.out;
  EXPECT_TRUE(Contains(run.out, "The requested headstage is not ready")) << run.out;
  EXPECT_TRUE(Contains(run.out, "PanelDigitalIO          front-panel digital I/O     present    -       6")) << run.out;

  ToolRun json = RunTool({"info", kDevice, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"serial_number\": \"abcd\"")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"channels\": 64")) << json.out;
}

TEST(ToolInfo, AFailureOfTheComponentIsShownWithItsOwnTextAndStatusOne) {
  ToolRun refused = RunTool({"info", kNobody});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, "cannot open device 127.0.60.99: Function \"connect\" failed")) << refused.err;

  ToolRun unresolved = RunTool({"info", "127.0.60.10:49576"});
  EXPECT_EQ(unresolved.status, 1);
  EXPECT_TRUE(Contains(unresolved.err, "cannot open device 127.0.60.10:49576: ")) << unresolved.err;
}

}  // namespace
}  // namespace tavrotooltest
