// tavro::Device against a simulated device: identity, the module list, the speaker volume, and
// the failures it raises as tavro::Error.
#include "tavro/device.h"

#include <gtest/gtest.h>

#include "sdk_test_support.h"
#include "support/simulator_control.h"
#include "support/test_clock.h"

namespace tavrotest {
namespace {

TEST(Device, SaysWhoItIsAndWhatIsPluggedIn) {
  tavro::Device device = tavro::Device::Open(kDevice);
  EXPECT_EQ(device.host(), kDevice);
  EXPECT_EQ(device.Serial(), "abcd");
  EXPECT_EQ(device.ProtocolVersion(), 0u);

  std::vector<tavro::ModuleInfo> modules = device.Modules();
  std::vector<std::string> names;
  for (const tavro::ModuleInfo& m : modules) names.push_back(m.name);
  // The checks below pick modules by position (0, 1, 2, 5 and 6), so they depend on this order:
  // front panel, audio, then headstages by slot.
  EXPECT_EQ(names, (std::vector<std::string>{"PanelAnalogInput", "PanelAnalogOutput", "PanelDigitalIO",
                                             "AudioMonitorSpeaker", "AudioMonitorLineOutput", "Headstage1",
                                             "Headstage2"}));
  const tavro::ModuleInfo& panel = modules[0];
  EXPECT_EQ(panel.kind, tavro::ModuleKind::PanelAnalogInput);
  EXPECT_TRUE(panel.openable);
  EXPECT_EQ(panel.channels, std::vector<std::string>{"ai1-ai32"});
  // A module that cannot be opened is still listed, and refusal carries the reason as text.
  EXPECT_FALSE(modules[1].openable);
  EXPECT_EQ(modules[1].refusal, "Invalid module name");
  EXPECT_EQ(modules[2].channels.size(), 6u);

  const tavro::ModuleInfo& first = modules[5];
  EXPECT_EQ(first.kind, tavro::ModuleKind::Headstage64);
  EXPECT_TRUE(first.ready);
  EXPECT_TRUE(first.openable);
  EXPECT_EQ(first.serial, "0102");
  ASSERT_EQ(first.channels.size(), 64u);
  EXPECT_EQ(first.channels.back(), "ai64");

  // The headstage in slot 2 is present but not ready: it still reports its kind and serial, while
  // its channel list stays empty.
  const tavro::ModuleInfo& second = modules[6];
  EXPECT_EQ(second.kind, tavro::ModuleKind::HeadstageMCU);
  EXPECT_FALSE(second.ready);
  EXPECT_FALSE(second.openable);
  EXPECT_EQ(second.serial, "0007");
  EXPECT_EQ(second.refusal, "The requested headstage is not ready");
  EXPECT_TRUE(second.channels.empty());
}

TEST(Device, SetsTheSpeakerVolumeAndRefusesOneOutOfRange) {
  tavro::Device device = tavro::Device::Open(kDevice);
  EXPECT_EQ(device.SpeakerVolume(), 0.0);
  device.SetSpeakerVolume(0.25);
  EXPECT_DOUBLE_EQ(device.SpeakerVolume(), 0.25);
  EXPECT_EQ(ErrorOf([&] { device.SetSpeakerVolume(1.5); }), "Invalid speaker volume (must be between 0.0 and 1.0)");
  // The refused 1.5 must leave the earlier setting in place, neither clamped to 1.0 nor reset to
  // 0.0.
  EXPECT_DOUBLE_EQ(device.SpeakerVolume(), 0.25);
}

TEST(Device, CopiesShareOneSession) {
  tavro::Device device = tavro::Device::Open(kDevice);
  tavro::Device copy = device;
  // Setting through the copy and reading through the original shows that copying a Device does not
  // open a second session with its own state.
  copy.SetSpeakerVolume(0.5);
  EXPECT_DOUBLE_EQ(device.SpeakerVolume(), 0.5);
}

TEST(Device, AFailedOpenIsATavroErrorWithTheComponentsText) {
  // Nobody listens on this address.
  const std::string host = TestAddress(80, 250);
  std::string text = ErrorOf([&] { tavro::Device::Open(host); });
  EXPECT_EQ(text.rfind("cannot open Tavro at " + host + ": Function \"connect\" failed: ", 0), 0u) << text;
  // A name is taken whole or refused: the device before a NUL is not the one named.
  EXPECT_THROW(tavro::Device::Open(kDevice + std::string("\0.example", 9)), tavro::InvalidArgument);
}

// Opening asks the identity and the inventory; listing the modules asks the inventory once more,
// whatever the number of modules.
TEST(Device, ListingTheModulesAsksTheInventoryOnce) {
  SimulatorControl control(kFaultyDevice);
  control.Reset();
  control.ClearRequests();
  tavro::Device device = tavro::Device::Open(kFaultyDevice);
  EXPECT_EQ(device.Modules().size(), 7u);
  std::string codes;
  for (const RecordedRequest& request : control.Requests()) codes += request.code;
  EXPECT_EQ(codes, "ZVV");
}

// A device that takes the connection and never answers is most often serving another program:
// the text says so, and names the device.
TEST(Device, ADeviceThatNeverAnswersMayBeInUseByAnotherProgram) {
  SimulatorControl control(kFaultyDevice);
  control.Reset();
  control.StallMidReply('Z', 0);
  TestClock clock(10);  // the 3 s the device is waited for pass in 0.3 s
  const std::string text = ErrorOf([] { tavro::Device::Open(kFaultyDevice); });
  control.Reset();
  EXPECT_EQ(text, "cannot open Tavro at " + kFaultyDevice +
                      ": Tavro did not answer within 3 seconds; the TCP connection to it was closed (a Tavro serves one "
                      "client at a time: it may be in use by another program, such as a running tavro record, monitor "
                      "or serve, or a script)");
}

}  // namespace
}  // namespace tavrotest
