/*
 * Feeds command-line channel arguments to ParseChannelSelection and checks the selection that
 * comes back, or the refusal. No device is opened, so these cases cover only what the text alone
 * can decide; whether a headstage is plugged in or has a given channel is found out later, when an
 * Acquisition is constructed. Accepted input yields one kind plus a list of modules with their
 * channel names, and refused input throws InvalidArgument.
 */
#include "tavro/channel_names.h"

#include <gtest/gtest.h>

#include "tavro/error.h"

namespace tavro {
namespace {

TEST(ChannelSelection, ReadsListsAndRangesInCommandLineOrder) {
  ChannelSelection s = ParseChannelSelection({"Headstage2/ai9-11,ai1", "Headstage1/ai3-ai4", "Headstage2/ai64"});
  EXPECT_EQ(s.kind, AcquisitionKind::Headstage);
  ASSERT_EQ(s.modules.size(), 2u);
  EXPECT_EQ(s.modules[0].module, "Headstage2");
  // Arguments naming the same module merge into one entry, in the order given and unsorted: ai9-11
  // expands to three names, ai1 follows, and ai64 from the third argument is appended last.
  EXPECT_EQ(s.modules[0].channels, (std::vector<std::string>{"ai9", "ai10", "ai11", "ai1", "ai64"}));
  EXPECT_EQ(s.modules[1].module, "Headstage1");
  EXPECT_EQ(s.modules[1].channels, (std::vector<std::string>{"ai3", "ai4"}));
}

TEST(ChannelSelection, WholeModulesAndThePanelBlock) {
  ChannelSelection whole = ParseChannelSelection({"Headstage1"});
  ASSERT_EQ(whole.modules.size(), 1u);
  // An empty channel list stands for the whole module; the names are not expanded here.
  EXPECT_TRUE(whole.modules[0].channels.empty());

  // All three spellings must give the single item ai1-ai32, which is also how Device::Modules
  // lists the panel's channels.
  for (const char* panel : {"PanelAnalogInput", "PanelAnalogInput/ai1-ai32", "PanelAnalogInput/ai1-32"}) {
    ChannelSelection s = ParseChannelSelection({panel});
    EXPECT_EQ(s.kind, AcquisitionKind::PanelAnalogInput) << panel;
    EXPECT_EQ(s.modules.at(0).channels, std::vector<std::string>{"ai1-ai32"}) << panel;
  }

  ChannelSelection ports = ParseChannelSelection({"PanelDigitalIO/port1-2,port6"});
  EXPECT_EQ(ports.kind, AcquisitionKind::PanelDigitalIO);
  EXPECT_EQ(ports.modules.at(0).channels, (std::vector<std::string>{"port1", "port2", "port6"}));
}

TEST(ChannelSelection, RefusesWhatItCannotRecordWithAClearMessage) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;  // a part of the message
  };
  // The 9999 limit belongs to the syntax: ai65 passes it and is refused only by the device.
  const Case cases[] = {
      {{}, "name at least one"},
      {{"Headstage1/"}, "no channels after '/'"},
      {{"/ai1"}, "no module name"},
      {{"Headstage1/ai"}, "needs a channel number"},
      {{"Headstage1/ai0"}, "numbers channels from 1"},
      {{"Headstage1/ai5-3"}, "runs backwards"},
      {{"Headstage1/ai1-"}, "is not a range"},
      {{"Headstage1/ai1x"}, "is not a channel name or range"},
      {{"Headstage1/ai1,,ai2"}, "empty item"},
      {{"Headstage1/port1"}, "should start with 'ai'"},
      {{"PanelDigitalIO/ai1"}, "should start with 'port'"},
      {{"Headstage1/ai1-100000"}, "above 9999"},
      {{"Headstage1/ai1-4,ai3"}, "Headstage1/ai3 is given twice"},
      {{"Headstage1", "Headstage1/ai2"}, "already taken whole"},
      {{"PanelAnalogInput/ai1"}, "acquired together"},
      {{"PanelAnalogInput/ai1-ai32", "PanelAnalogInput/ai1-ai32"}, "given twice"},
      {{"PanelAnalogInput", "PanelAnalogInput"}, "already taken whole"},
      {{"Speaker/ao1"}, "unknown module 'Speaker'"},
      {{"Headstage1/ai1", "PanelDigitalIO/port1"}, "one acquisition holds one kind"},
      // Module names only whole: trailing or inner text is refused, never read past.
      {{"Headstage1,Headstage2"}, "unknown module 'Headstage1,Headstage2' (the modules acquired are Headstage1 to"},
      {{"Headstage1x"}, "unknown module 'Headstage1x'"},
      {{"Headstage 2"}, "unknown module 'Headstage 2'"},
      {{"Headstage01/ai1"}, "unknown module 'Headstage01'"},
      {{"Headstage+1"}, "unknown module 'Headstage+1'"},
      {{"Headstage0"}, "unknown module 'Headstage0'"},
      {{"Headstage11"}, "unknown module 'Headstage11'"},
      {{"PanelDigitalIOx/port1"}, "unknown module 'PanelDigitalIOx'"},
  };
  for (const Case& c : cases) {
    // An exception of another type is not caught here, so it fails the test and skips the
    // remaining cases.
    try {
      ParseChannelSelection(c.arguments);
      // The first case has no arguments, so element 0 may be read only after the empty check.
      ADD_FAILURE() << "accepted: " << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tavro
