// The control connection as the device sees it: the exact bytes of every request, and how each
// kind of reply (split, failed, malformed, cut off, long) is read.
#include <cstdint>
#include <string>
#include <vector>

#include "device_test_support.h"

namespace tavrotest {
namespace {

using tavro::ChannelSet;
using tavro::ControlCommand;
using tavro::TavroDevice;
using Bytes = std::vector<std::uint8_t>;

class ControlExchangeTest : public DeviceTest {};

// Each case sends one command over a shared connection and then checks the single request the
// simulator recorded: its code, its payload bytes, and that it was not refused.
TEST_F(ControlExchangeTest, EveryCommandSendsItsExactRequest) {
  ChannelSet channel320{};
  channel320[40] = 0x01;  // identifier 320: byte 40, least significant bit
  ChannelSet everything;
  everything.fill(0xFF);
  struct Case {
    const char* what;
    std::function<void(TavroDevice&)> send;
    char code;
    Bytes payload;
  };
  // Two-byte arguments travel low byte first: 542 is 0x021E, so Y carries 1E 02, and ordinal
  // 0x0102 goes out as 02 01. The volume travels as a whole percentage rounded to nearest: 0.004
  // is 0.4 percent and becomes 0, 0.555 is 55.5 percent and becomes 56.
  const std::vector<Case> cases = {
      {"G, identifier 320", [&](TavroDevice& d) { d.SendChannelSet(channel320); }, 'G',
       Bytes(channel320.begin(), channel320.end())},
      {"G, all identifiers", [&](TavroDevice& d) { d.SendChannelSet(everything); }, 'G', Bytes(800, 0xFF)},
      {"P", [](TavroDevice& d) { d.SendCommand(ControlCommand::StartPanelAnalogInput); }, 'P', {}},
      {"Q", [](TavroDevice& d) { d.SendCommand(ControlCommand::StopPanelAnalogInput); }, 'Q', {}},
      {"R", [](TavroDevice& d) { d.SendCommand(ControlCommand::StartHeadstageAcquisition); }, 'R', {}},
      {"S", [](TavroDevice& d) { d.SendCommand(ControlCommand::StopHeadstageAcquisition); }, 'S', {}},
      {"T", [](TavroDevice& d) { d.SendCommand(ControlCommand::StartPanelDigitalInput); }, 'T', {}},
      {"U", [](TavroDevice& d) { d.SendCommand(ControlCommand::StopPanelDigitalInput); }, 'U', {}},
      {"V", [](TavroDevice& d) { d.QueryInventory(); }, 'V', {}},
      {"W 0.0", [](TavroDevice& d) { d.SetSpeakerVolume(0.0); }, 'W', {0}},
      {"W 0.004 rounds down", [](TavroDevice& d) { d.SetSpeakerVolume(0.004); }, 'W', {0}},
      {"W 0.555 rounds up", [](TavroDevice& d) { d.SetSpeakerVolume(0.555); }, 'W', {56}},
      {"W 1.0", [](TavroDevice& d) { d.SetSpeakerVolume(1.0); }, 'W', {100}},
      {"X ordinal 0", [](TavroDevice& d) { d.SendCommand(ControlCommand::SetAudioMonitorSource, 0); }, 'X', {0, 0}},
      {"X ordinal 0x0102", [](TavroDevice& d) { d.SendCommand(ControlCommand::SetAudioMonitorSource, 0x0102); },
       'X', {0x02, 0x01}},
      {"Y 542", [](TavroDevice& d) { d.SendCommand(ControlCommand::SetPanelAnalogInputDivider, 542); }, 'Y',
       {0x1E, 0x02}},
      {"Y 65535", [](TavroDevice& d) { d.SendCommand(ControlCommand::SetPanelAnalogInputDivider, 65535); }, 'Y',
       {0xFF, 0xFF}},
      {"Z", [](TavroDevice& d) { d.QueryIdentity(); }, 'Z', {}},
  };
  auto device = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opening the device sends requests of its own and the previous case left one behind, so the
    // record is emptied before each send.
    sim.ClearRequests();
    c.send(*device);
    auto requests = sim.Requests();
    // Fatal rather than EXPECT, because the checks below index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, c.code);
    EXPECT_EQ(requests[0].payload, c.payload);
    EXPECT_EQ(requests[0].refusal, "");
  }
  // The last channel set sent was the one with all bits on, so the commands after it must have
  // left the simulator's copy as it was.
  EXPECT_EQ(sim.State().channelSet, Bytes(800, 0xFF));
}

TEST_F(ControlExchangeTest, RepliesArrivingOneBytePerReadAreReadWhole) {
  sim.SetIdentity(0x00AB, 0);
  sim.SetHeadstage(2, {2, 0x11, 1, 7});
  // Set before Open, so the replies read while opening are split as well and the serial number has
  // to survive it too.
  sim.SetReplyOneBytePerWrite(true);
  auto device = Open();
  EXPECT_EQ(device->serialNumber(), 0x00AB);
  device->SendCommand(ControlCommand::StartHeadstageAcquisition);
  device->SendChannelSet(ChannelSet{});
  device->SetSpeakerVolume(0.25);
  device->QueryInventory();
  // The name is built from the inventory payload, so it comes out right when the text, the length
  // and the payload were each put together from single bytes.
  EXPECT_EQ(device->moduleNames().back(), L"Headstage2");
  EXPECT_EQ(sim.State().speakerLevel, 25u);
}

// A failure reply raises the device's own text; whatever the status, the connection stays usable.
TEST_F(ControlExchangeTest, FailureRepliesRaiseTheDevicesText) {
  struct Case {
    char code;
    char status;
    bool withNul;
    std::string text;
    std::string expected;
  };
  // R raises the device's text for both status 4 and status 5, while G does so for 4 and answers 5
  // with the fixed "Invalid response received". The case with an empty text expects "", which is
  // still a failure: FailureOf gives "<no failure>" when nothing was raised.
  const std::vector<Case> cases = {
      {'R', '4', true, "Headstage acquisition is running", "Headstage acquisition is running"},
      {'R', '5', true, "Headstage acquisition is running", "Headstage acquisition is running"},
      {'R', '4', false, "no terminator", "no terminator"},
      {'R', '5', false, "no terminator", "no terminator"},
      {'R', '4', true, "", ""},
      {'V', '4', true, "Inventory unavailable", "Inventory unavailable"},
      {'G', '4', true, "Bad channel set", "Bad channel set"},
      // Without a NUL the text is what arrived, not the rest of the read buffer.
      {'G', '4', false, "Bad channel set", "Bad channel set"},
      {'G', '5', true, "Bad channel set", "Invalid response received"},
  };
  // One device serves the whole table, so a reply left partly unread in one case would disturb the
  // next.
  auto device = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.code) + " " + c.status + " " + c.text);
    sim.FailNext(c.code, c.status, c.text, c.withNul);
    std::string failure = FailureOf([&] {
      if (c.code == 'R') device->SendCommand(ControlCommand::StartHeadstageAcquisition);
      if (c.code == 'V') device->QueryInventory();
      if (c.code == 'G') device->SendChannelSet(ChannelSet{});
    });
    EXPECT_EQ(failure, c.expected);
    // This command succeeds when the failure reply before it was consumed to its end; leftover
    // bytes would be read as the start of its own reply.
    EXPECT_EQ(FailureOf([&] { device->SendCommand(ControlCommand::StopHeadstageAcquisition); }), "<no failure>");
  }
}

// The three calls share one connection. The second and third raise the same text as the first, so
// an unknown status does not give the connection up; a closed one would raise a different text.
TEST_F(ControlExchangeTest, UnknownStatusIsAnInvalidResponse) {
  auto device = Open();
  sim.SetStatusByte('R', '3');
  sim.SetStatusByte('G', '3');
  sim.SetStatusByte('V', '3');
  EXPECT_EQ(FailureOf([&] { device->SendCommand(ControlCommand::StartHeadstageAcquisition); }),
            "Invalid response received");
  EXPECT_EQ(FailureOf([&] { device->SendChannelSet(ChannelSet{}); }), "Invalid response received");
  EXPECT_EQ(FailureOf([&] { device->QueryInventory(); }), "Invalid response received");
}

TEST_F(ControlExchangeTest, ConnectionClosedBeforeTheReplyEnds) {
  const std::string closed = "TCP connection was closed unexpectedly by Tavro";
  struct Case {
    const char* what;
    char code;
    int bytes;  // -1: closed before any byte of the reply
  };
  // The V reply is "2", one byte, "OK", NUL, two length bytes, 70 payload bytes.
  const std::vector<Case> cases = {
      {"R before the reply", 'R', -1}, {"R after 2 bytes", 'R', 2},     {"G before the reply", 'G', -1},
      {"G after 2 bytes", 'G', 2},     {"V in the text", 'V', 3},        {"V in the length", 'V', 6},
      {"V in the payload", 'V', 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new device for each case, since the cut connection cannot be used again.
    auto device = Open();
    if (c.bytes < 0) {
      sim.CloseConnectionBeforeReply(c.code);
    } else {
      // For V, 3 bytes end after the O of "OK", 6 end between the two length bytes, and 40 end
      // after 33 of the 70 payload bytes, because 7 bytes come before the payload.
      sim.CloseConnectionMidReply(c.code, static_cast<std::size_t>(c.bytes));
    }
    EXPECT_EQ(FailureOf([&] {
                if (c.code == 'R') device->SendCommand(ControlCommand::StartHeadstageAcquisition);
                if (c.code == 'G') device->SendChannelSet(ChannelSet{});
                if (c.code == 'V') device->QueryInventory();
              }),
              closed);
    // No reconnect: the session stays closed for good.
    EXPECT_NE(FailureOf([&] { device->SendCommand(ControlCommand::StopHeadstageAcquisition); }), "<no failure>");
  }
}

// A success text longer than one read is skipped across reads, and nothing of it is left on the
// connection for the next exchange to take for its own reply.
TEST_F(ControlExchangeTest, LongSuccessTextsAreReadThroughTheirEnd) {
  sim.SetHeadstage(10, {3, 0x11, 1, 1});
  auto device = Open();
  const std::string longText(5000, 'x');
  for (char code : {'R', 'G', 'V', 'W'}) sim.SetReplyText(code, longText);
  device->SendCommand(ControlCommand::StartHeadstageAcquisition);
  device->QueryInventory();
  // In a V reply the length follows the text's NUL, so the right name shows that skipping the long
  // text stopped exactly there.
  EXPECT_EQ(device->moduleNames().back(), L"Headstage10");
  device->SendChannelSet(ChannelSet{});
  device->SetSpeakerVolume(0.5);
  device->QueryInventory();
  // The inventory has been read again since the check above, and the count shows that a query
  // replaces the list of names instead of adding to it.
  EXPECT_EQ(device->moduleNames().size(), 6u);
  EXPECT_EQ(device->speakerVolume(), 0.5);
}

TEST_F(ControlExchangeTest, PayloadOfLengthZero) {
  auto device = Open();
  // Status 2, one byte that is passed over, the NUL of an empty text, then a two-byte length of
  // zero.
  sim.SetRawReply('V', {'2', '-', 0, 0, 0});
  const std::uint8_t request = 'V';
  tavro::SharedBuffer payload;
  EXPECT_EQ(device->ControlExchange(&request, 1, &payload), 0);
  // Empty() is false even though no payload bytes arrived, so it cannot be used to test for a zero
  // length.
  EXPECT_FALSE(payload.Empty());
}

// A payload of an unexpected length is read whole, so the exchange after the refusal is in step.
TEST_F(ControlExchangeTest, WrongInventoryLengthKeepsTheOldInventory) {
  sim.SetHeadstage(1, {2, 0x11, 1, 1});
  auto device = Open();
  const tavro::HeadstageTable before = device->headstageTable();
  // The simulator loses the headstage while the device still remembers it, so a refused query that
  // changed the inventory anyway would show in the checks below.
  sim.SetHeadstage(1, {0, 0, 0, 0});
  // One byte short of the 70 expected, one byte over, and none. With 71, stopping at 70 would
  // leave a byte for the next exchange to take as its status.
  for (int length : {69, 71, 0}) {
    SCOPED_TRACE(length);
    sim.SetWrongPayloadLength('V', length);
    EXPECT_EQ(FailureOf([&] { device->QueryInventory(); }), "Failed to get headstage info");
    EXPECT_EQ(device->moduleNames().back(), L"Headstage1");
    EXPECT_EQ(device->headstageTable(), before);
  }
  // -1 brings back the true length. The query now goes through and Headstage1 disappears, which
  // leaves five names.
  sim.SetWrongPayloadLength('V', -1);
  device->QueryInventory();
  EXPECT_EQ(device->moduleNames().size(), 5u);
}

}  // namespace
}  // namespace tavrotest
