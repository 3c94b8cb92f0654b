// Channel names each module lists and accepts, the identifiers they map to, and channel kinds.
#include <set>
#include <string>
#include <vector>

#include "module_test_support.h"
#include "modules/channel_columns.h"
#include "modules/tavro_headstage64.h"

namespace tavrotest {
namespace {

using tavro::TavroChannel;

// The cases rely on the slots ModuleTest sets up: 1, 3 and 10 hold 64-channel headstages, 2 and 8
// microcontroller ones.
class ChannelNamesTest : public ModuleTest {};

// Negative, so it cannot meet an expected identifier; these start at 0.
constexpr int kRefused = -1;

TEST_F(ChannelNamesTest, NamesMapToIdentifiers) {
  // Slot 9 starts with type 4, which OpenModule refuses, so the Headstage9 row needs this change.
  sim.SetHeadstage(9, {1, 0x11, 1, 0});  // a microcontroller headstage in slot 9 too
  struct Case {
    const wchar_t* module;
    std::wstring channel;
    int id;  // kRefused: "Invalid channel name"
  };
  // Each slot owns 640 identifiers, and a 64-channel headstage uses 320 to 383 of them. Channel n
  // sits at position 2(n-1) up to ai32, at 63 for ai33 and at 2(n-34)+1 from ai34 on, so ai5 is
  // 320 + 8 = 328 and ai64 is 320 + 61 = 381. The number may have a leading space, zero or plus
  // sign and text after it, but 4294967297 must not wrap to 1. The names ai1-ai32 and ao1 have to
  // match exactly.
  const std::vector<Case> cases = {
      // 64-channel headstage in slot 1: even positions first, then 63, then the odd ones.
      {L"Headstage1", L"ai1", 320},
      {L"Headstage1", L"ai2", 322},
      {L"Headstage1", L"ai32", 382},
      {L"Headstage1", L"ai33", 383},
      {L"Headstage1", L"ai34", 321},
      {L"Headstage1", L"ai64", 381},
      {L"Headstage10", L"ai1", 9 * 640 + 320},
      {L"Headstage10", L"ai33", 9 * 640 + 320 + 63},
      {L"Headstage1", L"ai 5", 328},
      {L"Headstage1", L"ai05", 328},
      {L"Headstage1", L"ai+5", 328},
      {L"Headstage1", L"ai5x", 328},
      {L"Headstage1", L"ai0", kRefused},
      {L"Headstage1", L"ai65", kRefused},
      {L"Headstage1", L"ai-1", kRefused},
      {L"Headstage1", L"ai", kRefused},
      {L"Headstage1", L"a", kRefused},
      {L"Headstage1", L"", kRefused},
      {L"Headstage1", L"AI5", kRefused},
      {L"Headstage1", L" ai5", kRefused},
      {L"Headstage1", L"ai4294967297", kRefused},
      {L"Headstage1", L"ai99999999999999999999", kRefused},
      {L"Headstage1", L"ai" + std::wstring(5000, L'1'), kRefused},
      // Microcontroller headstages: the slot's whole block in order.
      {L"Headstage2", L"ai1", 640},
      {L"Headstage2", L"ai640", 640 + 639},
      {L"Headstage2", L"ai641", kRefused},
      {L"Headstage2", L"ai0", kRefused},
      {L"Headstage9", L"ai640", 8 * 640 + 639},
      // Front-panel blocks and the speaker.
      {L"PanelAnalogInput", L"ai1-ai32", 6400},
      {L"PanelAnalogInput", L"ai1", kRefused},
      {L"PanelAnalogInput", L"ai1-ai32 ", kRefused},
      {L"PanelAnalogInput", L"ai1-ai3", kRefused},
      {L"PanelDigitalIO", L"port1", 6432},
      {L"PanelDigitalIO", L"port6", 6437},
      {L"PanelDigitalIO", L"port 2", 6433},
      {L"PanelDigitalIO", L"port0", kRefused},
      {L"PanelDigitalIO", L"port7", kRefused},
      {L"PanelDigitalIO", L"port", kRefused},
      {L"PanelDigitalIO", L"Port1", kRefused},
      {L"AudioMonitorSpeaker", L"ao1", 0},
      {L"AudioMonitorSpeaker", L"ao01", kRefused},
      {L"AudioMonitorSpeaker", L"ao1 ", kRefused},
      {L"AudioMonitorSpeaker", L"ao", kRefused},
  };
  for (const Case& c : cases) {
    // The cut keeps the name with 5000 digits from flooding the failure output.
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.module) + L" " + c.channel.substr(0, 30)));
    auto module = device->OpenModule(c.module);
    if (c.id == kRefused) {
      // The module is opened outside the lambda, so the failure can only come from OpenChannel.
      EXPECT_EQ(FailureOf([&] { module->OpenChannel(c.channel.c_str()); }), "Invalid channel name");
    } else {
      auto channel = module->OpenChannel(c.channel.c_str());
      EXPECT_EQ(channel->ID(), c.id);
      // Compares addresses: the channel has to refer to this very session, not to a copy.
      EXPECT_EQ(&channel->device(), device.get());
    }
  }
}

// A 64-channel headstage's names cover its 64 identifiers exactly once, and a microcontroller
// headstage in the last slot ends at the last headstage identifier.
TEST_F(ChannelNamesTest, ChannelListsCoverTheIdentifierBlocks) {
  struct Case {
    const wchar_t* module;
    std::size_t count;
    int lowest;
    int highest;
  };
  // Slot 10 now takes the whole block from 9 * 640 = 5760 to 6399, directly below the front
  // panel's first identifier, 6400.
  sim.SetHeadstage(10, {3, 0x11, 1, 0});
  const std::vector<Case> cases = {
      {L"Headstage1", 64, 320, 383},
      {L"Headstage3", 64, 2 * 640 + 320, 2 * 640 + 383},
      {L"Headstage2", 640, 640, 1279},
      {L"Headstage10", 640, 5760, 6399},
      {L"PanelAnalogInput", 1, 6400, 6400},
      {L"PanelDigitalIO", 6, 6432, 6437},
      {L"AudioMonitorSpeaker", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.module)));
    auto module = device->OpenModule(c.module);
    const auto& names = module->Channels();
    ASSERT_EQ(names.size(), c.count);
    std::set<int> ids;
    // The set drops duplicates, so its size equals the count only if no two names share an
    // identifier. Size, lowest and highest together then prove that there are no gaps: 320 to 383
    // is 64 values.
    for (const std::wstring& name : names) ids.insert(module->OpenChannel(name.c_str())->ID());
    EXPECT_EQ(ids.size(), c.count);
    EXPECT_EQ(*ids.begin(), c.lowest);
    EXPECT_EQ(*ids.rbegin(), c.highest);
  }
  // The next OpenModule picks the new type up in the open session. ai1 in slot 1 now has
  // identifier 0, the same as the speaker's ao1, so an identifier alone does not tell the kind of
  // channel.
  sim.SetHeadstage(1, {1, 0x11, 1, 0});
  EXPECT_EQ(device->OpenModule(L"Headstage1")->OpenChannel(L"ai1")->ID(), 0);
  auto mcu = device->OpenModule(L"Headstage2");
  EXPECT_EQ(mcu->Channels().front(), L"ai1");
  EXPECT_EQ(mcu->Channels().back(), L"ai640");
  EXPECT_EQ(device->OpenModule(L"PanelDigitalIO")->Channels(),
            (tavro::NameList{L"port1", L"port2", L"port3", L"port4", L"port5", L"port6"}));
  EXPECT_EQ(device->OpenModule(L"PanelAnalogInput")->Channels(), tavro::NameList{L"ai1-ai32"});
  EXPECT_EQ(device->OpenModule(L"AudioMonitorSpeaker")->Channels(), tavro::NameList{L"ao1"});
}

// The column name of every channel is the module and the channel name it was opened by, so a
// block's columns name exactly what the client opened; the front-panel channel names its inputs.
TEST_F(ChannelNamesTest, ColumnNamesAreTheNamesChannelsWereOpenedBy) {
  sim.SetHeadstage(2, {1, 0x11, 1, 0});  // a microcontroller headstage in slot 2
  for (const wchar_t* moduleName : {L"Headstage1", L"Headstage2", L"PanelDigitalIO"}) {
    auto module = device->OpenModule(moduleName);
    for (const std::wstring& name : module->Channels()) {
      EXPECT_EQ(tavro::ChannelColumnNames(*module->OpenChannel(name.c_str())),
                tavro::NameList{std::wstring(moduleName) + L"/" + name});
    }
  }
  const tavro::NameList panel =
      tavro::ChannelColumnNames(*device->OpenModule(L"PanelAnalogInput")->OpenChannel(L"ai1-ai32"));
  // This one channel gives a column for each of its 32 inputs; the test stops here on another
  // count, as front() and back() need an element.
  ASSERT_EQ(panel.size(), 32u);
  EXPECT_EQ(panel.front(), L"PanelAnalogInput/ai1");
  EXPECT_EQ(panel.back(), L"PanelAnalogInput/ai32");
}

TEST_F(ChannelNamesTest, ChannelKindsAreToldApartByClass) {
  struct Case {
    const wchar_t* module;
    const wchar_t* channel;
    bool headstage, headstage64, headstageMCU, panelAnalog, panelDigital, speaker;
  };
  // Both headstage classes derive from HeadstageChannel, so their rows have two true columns and
  // the others one.
  const std::vector<Case> cases = {
      {L"Headstage1", L"ai1", true, true, false, false, false, false},
      {L"Headstage2", L"ai1", true, false, true, false, false, false},
      {L"PanelAnalogInput", L"ai1-ai32", false, false, false, true, false, false},
      {L"PanelDigitalIO", L"port1", false, false, false, false, true, false},
      {L"AudioMonitorSpeaker", L"ao1", false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.module)));
    auto channel = device->OpenModule(c.module)->OpenChannel(c.channel);
    // Cast as pointers, so a class that does not match gives null instead of an exception.
    const TavroChannel* p = channel.get();
    EXPECT_EQ(dynamic_cast<const tavro::HeadstageChannel*>(p) != nullptr, c.headstage);
    EXPECT_EQ(dynamic_cast<const tavro::Headstage64Channel*>(p) != nullptr, c.headstage64);
    EXPECT_EQ(dynamic_cast<const tavro::HeadstageMCUChannel*>(p) != nullptr, c.headstageMCU);
    EXPECT_EQ(dynamic_cast<const tavro::PanelAnalogInputChannel*>(p) != nullptr, c.panelAnalog);
    EXPECT_EQ(dynamic_cast<const tavro::PanelDigitalIOChannel*>(p) != nullptr, c.panelDigital);
    EXPECT_EQ(dynamic_cast<const tavro::SpeakerChannel*>(p) != nullptr, c.speaker);
  }
}

TEST_F(ChannelNamesTest, AChannelOutlivesItsModule) {
  auto module = device->OpenModule(L"Headstage10");
  auto channel = module->OpenChannel(L"ai64");
  // From here on the channel has to answer without the module that opened it.
  module.reset();
  // ai64 is at position 2 * (64 - 34) + 1 = 61, which position() must report as well.
  EXPECT_EQ(channel->ID(), 9 * 640 + 320 + 61);
  EXPECT_EQ(&channel->device(), device.get());
  auto* headstage = dynamic_cast<const tavro::Headstage64Channel*>(channel.get());
  ASSERT_NE(headstage, nullptr);
  EXPECT_EQ(headstage->index(), 9);
  EXPECT_EQ(headstage->position(), 61);
}

}  // namespace
}  // namespace tavrotest
