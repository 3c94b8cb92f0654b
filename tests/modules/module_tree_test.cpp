// Opening sub-modules by name from the device, and what each kind of module answers.
#include <string>
#include <typeinfo>
#include <vector>

#include "module_test_support.h"
#include "modules/panel_digital_io.h"
#include "modules/tavro_headstage64.h"
#include "modules/tavro_headstage_mcu.h"
#include "modules/tavro_panel_analog_input.h"
#include "modules/tavro_speaker.h"

namespace tavrotest {
namespace {

using tavro::TavroModule;

// Lets the table name an expected class as data; IsKind turns it into a cast.
enum class Kind { Headstage64, HeadstageMCU, PanelAnalogInput, PanelDigitalIO, Speaker };

bool IsKind(const TavroModule& module, Kind kind) {
  switch (kind) {
    case Kind::Headstage64: return dynamic_cast<const tavro::TavroHeadstage64*>(&module) != nullptr;
    case Kind::HeadstageMCU: return dynamic_cast<const tavro::TavroHeadstageMCU*>(&module) != nullptr;
    case Kind::PanelAnalogInput: return dynamic_cast<const tavro::TavroPanelAnalogInput*>(&module) != nullptr;
    case Kind::PanelDigitalIO: return dynamic_cast<const tavro::PanelDigitalIO*>(&module) != nullptr;
    case Kind::Speaker: return dynamic_cast<const tavro::TavroSpeaker*>(&module) != nullptr;
  }
  return false;
}

// -1 marks a module without a slot, as 0 is a real index, that of Headstage1.
int SlotIndex(const TavroModule& module) {
  if (auto* h = dynamic_cast<const tavro::TavroHeadstage64*>(&module)) return h->index();
  if (auto* h = dynamic_cast<const tavro::TavroHeadstageMCU*>(&module)) return h->index();
  return -1;
}

class ModuleTreeTest : public ModuleTest {};

TEST_F(ModuleTreeTest, OpensModulesByName) {
  struct Case {
    std::wstring name;
    Kind kind;
    int index;  // zero-based slot of a headstage, -1 otherwise
    const wchar_t* serial;
  };
  // The number is read leniently: a space, zero or plus sign before it and text after it are
  // accepted, so four different spellings open slot 3. Slot s has serial 0x0100 * s + 0xab, given
  // as four lowercase hex digits: slot 10 is 0a00 + ab = 0aab.
  const std::vector<Case> cases = {
      {L"Headstage1", Kind::Headstage64, 0, L"01ab"},
      {L"Headstage2", Kind::HeadstageMCU, 1, L"02ab"},
      {L"Headstage8", Kind::HeadstageMCU, 7, L"08ab"},
      {L"Headstage10", Kind::Headstage64, 9, L"0aab"},
      {L"Headstage 3", Kind::Headstage64, 2, L"03ab"},
      {L"Headstage03", Kind::Headstage64, 2, L"03ab"},
      {L"Headstage+3", Kind::Headstage64, 2, L"03ab"},
      {L"Headstage3abc", Kind::Headstage64, 2, L"03ab"},
      {L"PanelAnalogInput", Kind::PanelAnalogInput, -1, L""},
      {L"PanelDigitalIO", Kind::PanelDigitalIO, -1, L""},
      {L"AudioMonitorSpeaker", Kind::Speaker, -1, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    auto module = device->OpenModule(c.name.c_str());
    ASSERT_NE(module, nullptr);
    // Applied to a reference, typeid gives the class of the object itself, so a failure prints
    // what was really opened.
    const auto& opened = *module;
    EXPECT_TRUE(IsKind(opened, c.kind)) << typeid(opened).name();
    EXPECT_EQ(SlotIndex(*module), c.index);
    EXPECT_EQ(module->SerialNumber(), c.serial);
    EXPECT_TRUE(module->InstalledModules().empty());
  }
}

TEST_F(ModuleTreeTest, RefusesModuleNames) {
  struct Case {
    std::wstring name;
    const char* expected;
  };
  // Once the name starts with Headstage the error concerns the number, then the slot; everything
  // else must match a module name exactly, case and spaces included. 4294967297 is 2^32 + 1 and
  // must not wrap to slot 1. Slots 5 and 6 each have only one of status 0x11 and ready flag 1,
  // which shows that both are needed. Slots 7 and 9 pass that check and fail on types 0 and 4.
  const std::vector<Case> cases = {
      {L"Headstage0", "Invalid headstage number"},
      {L"Headstage11", "Invalid headstage number"},
      {L"Headstage", "Invalid headstage number"},
      {L"Headstage-1", "Invalid headstage number"},
      {L"Headstagex", "Invalid headstage number"},
      {L"Headstage99999999999999999999", "Invalid headstage number"},
      {L"Headstage-99999999999999999999", "Invalid headstage number"},
      {L"Headstage4294967297", "Invalid headstage number"},
      {L"Headstage" + std::wstring(10000, L'9'), "Invalid headstage number"},
      {L"Headstage4", "The requested headstage is not ready"},
      {L"Headstage5", "The requested headstage is not ready"},
      {L"Headstage6", "The requested headstage is not ready"},
      {L"Headstage7", "Unsupported headstage type"},
      {L"Headstage9", "Unsupported headstage type"},
      {L"headstage1", "Invalid module name"},
      {L"Headstag", "Invalid module name"},
      {L"PanelAnalogOutput", "Invalid module name"},
      {L"AudioMonitorLineOutput", "Invalid module name"},
      {L"PanelAnalogInput ", "Invalid module name"},
      {L" PanelAnalogInput", "Invalid module name"},
      {L"panelanaloginput", "Invalid module name"},
      {L"PanelAnalog", "Invalid module name"},
      {L"AudioMonitorSpeakerX", "Invalid module name"},
      {L"", "Invalid module name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name.substr(0, 40)));
    EXPECT_EQ(FailureOf([&] { device->OpenModule(c.name.c_str()); }), c.expected);
  }
  // Kept out of the table because a std::wstring cannot be built from a null pointer.
  EXPECT_EQ(FailureOf([&] { device->OpenModule(nullptr); }), "Invalid module name");
}

// Every OpenModule, also one that fails on its name, first asks the device for its inventory.
TEST_F(ModuleTreeTest, EveryOpenRefreshesTheInventory) {
  // Drops what was sent while the session opened, so the count below covers only the one
  // OpenModule.
  sim.ClearRequests();
  sim.SetHeadstage(4, {1, 0x11, 1, 0x0404});
  sim.SetHeadstage(10, {0, 0, 0, 0});
  EXPECT_EQ(FailureOf([&] { device->OpenModule(L"NoSuchModule"); }), "Invalid module name");
  auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, 'V');
  // Slot 10 was just emptied and slot 9 holds type 4, which is not listed, so slot 8 comes last.
  // The failed open therefore still updated the list.
  EXPECT_EQ(device->InstalledModules().back(), L"Headstage8");
  // The headstage readied meanwhile opens without reopening the device.
  auto module = device->OpenModule(L"Headstage4");
  EXPECT_TRUE(IsKind(*module, Kind::HeadstageMCU));
  EXPECT_EQ(module->SerialNumber(), L"0404");
}

TEST_F(ModuleTreeTest, FailedRefreshLeavesTheListAsItWas) {
  // A copy, so the comparison below is against the list as it was before the failure.
  const auto before = device->InstalledModules();
  sim.FailNext('V', '4', "Inventory busy");
  // The name is valid, so this text can only come from the refused inventory request.
  EXPECT_EQ(FailureOf([&] { device->OpenModule(L"PanelDigitalIO"); }), "Inventory busy");
  EXPECT_EQ(device->InstalledModules(), before);
}

TEST_F(ModuleTreeTest, SubModulesHaveNoSubModules) {
  struct Case {
    const wchar_t* name;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {L"Headstage1", "There are no sub-modules on a Headstage-64"},
      {L"Headstage2", "There are no sub-modules on a Headstage-MCU"},
      {L"AudioMonitorSpeaker", "There are no sub-modules on the Speaker"},
      {L"PanelAnalogInput", "There are no sub-modules on PanelAnalogInput"},
      {L"PanelDigitalIO", "There are no sub-modules on PanelDigitalIO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    auto module = device->OpenModule(c.name);
    // Opening the module asked for the inventory, so the log is cleared after it; the refusals
    // below must send nothing.
    sim.ClearRequests();
    // Two names the device would accept and an empty one all get the same answer, so the name
    // plays no part.
    for (const wchar_t* name : {L"Headstage1", L"PanelAnalogInput", L""}) {
      EXPECT_EQ(FailureOf([&] { module->OpenModule(name); }), c.expected);
    }
    EXPECT_TRUE(sim.Requests().empty());
  }
}

TEST_F(ModuleTreeTest, TheDeviceHasNoChannels) {
  EXPECT_TRUE(device->Channels().empty());
  // Names that are valid on a sub-module are refused here with the same text as an empty one.
  for (const wchar_t* name : {L"ai1", L"ao1", L""}) {
    EXPECT_EQ(FailureOf([&] { device->OpenChannel(name); }),
              "There are no channels on the base Tavro device. Please open its modules.");
  }
}

TEST_F(ModuleTreeTest, OpeningTwiceGivesIndependentObjects) {
  auto first = device->OpenModule(L"Headstage1");
  auto second = device->OpenModule(L"Headstage1");
  EXPECT_NE(first.get(), second.get());
  // The second module must not depend on anything owned by the first.
  first.reset();
  EXPECT_EQ(second->SerialNumber(), L"01ab");
  EXPECT_EQ(second->OpenChannel(L"ai1")->ID(), 320);
}

}  // namespace
}  // namespace tavrotest
