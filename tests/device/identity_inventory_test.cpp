// What the session makes of the device's identity and headstage table.
#include <string>
#include <vector>

#include "device_test_support.h"

namespace tavrotest {
namespace {

using Names = std::vector<std::wstring>;

class IdentityInventoryTest : public DeviceTest {};

const Names kFixedNames = {L"PanelAnalogInput", L"PanelAnalogOutput", L"PanelDigitalIO", L"AudioMonitorSpeaker",
                           L"AudioMonitorLineOutput"};

Names FixedNamesAnd(const Names& more) {
  Names names = kFixedNames;
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

TEST_F(IdentityInventoryTest, SerialNumberAsFourLowerCaseHexDigits) {
  struct Case {
    std::uint16_t serial;
    const wchar_t* text;
  };
  // 171 is 0xAB, which shows both the padding to four digits and the lower-case letters; 0 and
  // 0xFFFF are the ends of the 16-bit range.
  for (const Case& c : {Case{0, L"0000"}, Case{171, L"00ab"}, Case{0x1234, L"1234"}, Case{0xFFFF, L"ffff"}}) {
    SCOPED_TRACE(c.serial);
    sim.SetIdentity(c.serial, 0);
    auto device = Open();
    EXPECT_EQ(device->serialNumber(), c.serial);
    EXPECT_EQ(device->SerialNumber(), c.text);
  }
}

TEST_F(IdentityInventoryTest, ModuleNamesFollowTheHeadstageTypes) {
  struct Slot {
    int slot;
    HeadstageRecord record;
  };
  struct Case {
    const char* what;
    std::vector<Slot> slots;
    Names expected;
  };
  // The first value of a record is the headstage type: 1, 2 and 3 give a name, 0 and 4 give none.
  // Names come in slot order, so Headstage10 stands after Headstage2.
  const std::vector<Case> cases = {
      {"no headstages", {}, kFixedNames},
      {"types 1, 2 and 3 in slots 1, 2 and 10; 0 and 4 elsewhere",
       {{1, {1, 0x11, 1, 1}}, {2, {2, 0x11, 1, 2}}, {3, {0, 0x11, 1, 3}}, {4, {4, 0x11, 1, 4}}, {10, {3, 0x11, 1, 5}}},
       FixedNamesAnd({L"Headstage1", L"Headstage2", L"Headstage10"})},
      {"readiness does not matter", {{5, {2, 0x10, 0, 9}}, {6, {1, 0x11, 0, 9}}},
       FixedNamesAnd({L"Headstage5", L"Headstage6"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp ran once for the whole test, so without this the headstages of one case would still be
    // there in the next.
    sim.Reset();
    for (const Slot& s : c.slots) sim.SetHeadstage(s.slot, s.record);
    auto device = Open();
    EXPECT_EQ(device->moduleNames(), c.expected);
  }
}

TEST_F(IdentityInventoryTest, EachInventoryIsBuiltAfresh) {
  sim.SetHeadstage(1, {2, 0x11, 1, 0x0102});
  auto device = Open();
  EXPECT_EQ(device->moduleNames(), FixedNamesAnd({L"Headstage1"}));
  // The record's last value, 0x0102, lies in the table low byte first, as 0x02 and 0x01; the type
  // is at offset 4.
  EXPECT_EQ(device->headstageTable()[0], 0x02);
  EXPECT_EQ(device->headstageTable()[1], 0x01);
  EXPECT_EQ(device->headstageTable()[4], 2);
  // The table changes while the session is open. Names appended to the old list would keep
  // Headstage1 and repeat the fixed five.
  sim.SetHeadstage(1, {0, 0, 0, 0});
  sim.SetHeadstage(7, {1, 0x11, 1, 0});
  device->QueryInventory();
  EXPECT_EQ(device->moduleNames(), FixedNamesAnd({L"Headstage7"}));
}

}  // namespace
}  // namespace tavrotest
