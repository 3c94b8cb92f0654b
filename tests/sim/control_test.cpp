// The simulator's control side, spoken to over a real TCP connection: every command's reply,
// the state it keeps, the refusals of malformed requests and each control fault.
#include <gtest/gtest.h>

#include <thread>

#include "free_address.h"
#include "raw_client.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using simtest::B;
using simtest::Bytes;
using simtest::Cat;
using simtest::Tcp;
using tavrosim::HeadstageRecord;
using tavrosim::Simulator;
using tavrosim::SimulatorConfig;


// Raw request bytes go to a Simulator through a Tcp client, and the reply is compared byte for
// byte with one assembled by the small builders below. The fixture gives a test a fresh Simulator,
// whose state and request log the test then reads directly through State() and Requests(). Faults
// are armed by calls on that object before the request they should affect. The 100 ms request
// timeout keeps the incomplete-request cases short.
SimulatorConfig TestConfig() {
  SimulatorConfig config;
  config.serial = 0xbeef;
  config.headstages[0] = {2, 0x11, 1, 0x0102};
  config.headstages[9] = {1, 0x10, 0, 0xa0b0};
  config.incompleteRequestTimeout = 100ms;
  return config;
}

// Status digits, text and a closing zero, five bytes in all. Replies with a payload continue with
// a two-byte length, low byte first, and then the payload.
const Bytes kOk = {'2', '0', 'O', 'K', 0};

Bytes Failure(const std::string& text) { return Cat(Cat({'4', '0'}, B(text)), {0}); }

// Thirteen bytes: five of kOk, two of length and six of payload. The serial goes low byte first,
// so 0xbeef becomes ef be.
Bytes IdentityReply(std::uint16_t serial, std::uint8_t version) {
  return Cat(kOk, {6, 0, static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8), version, 0, 0, 0});
}

// Ten slots of seven bytes, slot n at offset 7 * (n - 1), so slot 10 starts at 63. A slot begins
// with its serial, low byte first, followed by the first three values of the HeadstageRecord.
// Empty slots stay zero.
Bytes InventoryReply() {
  Bytes payload(70, 0);
  const Bytes slot1 = {0x02, 0x01, 0, 0, 2, 0x11, 1};
  const Bytes slot10 = {0xb0, 0xa0, 0, 0, 1, 0x10, 0};
  std::copy(slot1.begin(), slot1.end(), payload.begin());
  std::copy(slot10.begin(), slot10.end(), payload.begin() + 63);
  return Cat(Cat(kOk, {70, 0}), payload);
}

class ControlTest : public ::testing::Test {
 protected:
  // Sends one request and expects exactly `reply` and nothing after it.
  void ExpectReply(Tcp& tcp, const Bytes& request, const Bytes& reply) {
    tcp.Send(request);
    EXPECT_EQ(tcp.Read(reply.size()), reply) << "request " << request[0];
    // The exact-length read above would accept a longer reply, so a 30 ms silence must follow. It
    // also shows that no leftover bytes can be taken for the next reply on this connection.
    EXPECT_TRUE(tcp.ReadOnce(30ms).empty()) << "bytes after the reply to " << request[0];
  }

  // Declaration order matters: sim refers into started, and address is asked of sim. Clients
  // declared inside a test are destroyed before the fixture, so their connections close while the
  // Simulator still exists.
  std::unique_ptr<Simulator> started = simtest::StartOnFreeAddress(TestConfig(), 1, 40);
  Simulator& sim = *started;
  const std::string address = sim.Address();
};

TEST_F(ControlTest, AnswersEveryCommand) {
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {Cat({'G'}, Bytes(800, 0)), kOk}, {{'P'}, kOk}, {{'Q'}, kOk}, {{'R'}, kOk},      {{'S'}, kOk},
      {{'T'}, kOk},                     {{'U'}, kOk}, {{'W', 100}, kOk}, {{'X', 2, 0}, kOk},
      {{'Y', 0x1e, 0x02}, kOk},  // 542, the smallest divider value
      {{'Z'}, IdentityReply(0xbeef, 0)}, {{'V'}, InventoryReply()},
  };
  Tcp tcp(address);
  for (const Case& c : cases) ExpectReply(tcp, c.request, c.reply);
  std::vector<tavrosim::RecordedRequest> requests = sim.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].code, cases[i].request[0]);
    EXPECT_EQ(requests[i].payload, Bytes(cases[i].request.begin() + 1, cases[i].request.end()));
    EXPECT_TRUE(requests[i].refusal.empty());
  }
}

TEST_F(ControlTest, KeepsTheStateTheCommandsSet) {
  Bytes set(800, 0);
  // Bit k of byte b is identifier 8 * b + k: 8 * 40 + 0 = 320, and 8 * 799 + 7 = 6399, the last
  // one in 800 bytes.
  set[40] = 0x01;   // identifier 320
  set[799] = 0x80;  // identifier 6399
  Tcp tcp(address);
  for (const Bytes& request : {Cat({'G'}, set), Bytes{'R'}, Bytes{'P'}, Bytes{'T'}, Bytes{'W', 77},
                               Bytes{'X', 0x05, 0x01}, Bytes{'Y', 0x3f, 0x06}}) {
    ExpectReply(tcp, request, kOk);
  }
  tavrosim::DeviceState state = sim.State();
  EXPECT_EQ(Bytes(state.channelSet.begin(), state.channelSet.end()), set);
  EXPECT_TRUE(state.headstageRunning && state.panelRunning && state.digitalRunning);
  EXPECT_EQ(state.speakerLevel, 77);
  EXPECT_EQ(state.monitorOrdinal, 0x0105);
  EXPECT_EQ(state.dividerMinusOne, 1599);
  for (char stop : {'S', 'Q', 'U'}) ExpectReply(tcp, {static_cast<std::uint8_t>(stop)}, kOk);
  state = sim.State();
  EXPECT_FALSE(state.headstageRunning || state.panelRunning || state.digitalRunning);
}

TEST_F(ControlTest, RefusesMalformedRequestsAndStaysUsable) {
  struct Case {
    Bytes request;
    std::string refusal;
  };
  // The two incomplete requests are answered after the 100 ms timeout of TestConfig, since until
  // then more bytes could follow. The last two cases miss the accepted range by one: 100 and 542
  // pass in AnswersEveryCommand.
  const Case cases[] = {
      {B("A"), "Unknown command"},
      {{0x00, 'Z'}, "Unknown command"},  // the Z behind it is dropped with the rest
      {B("Zx"), "Request too long"},
      {{'W', 50, 0}, "Request too long"},
      {B("W"), "Incomplete request"},
      {Cat({'G'}, Bytes(10, 0xff)), "Incomplete request"},
      {{'W', 101}, "Speaker level out of range"},
      {{'Y', 0x1d, 0x02}, "Divider out of range"},  // 541
  };
  Tcp tcp(address);
  for (const Case& c : cases) {
    // The Z at the end of the previous round is in the log too; without clearing, the count below
    // would be 2.
    sim.ClearRequests();
    ExpectReply(tcp, c.request, Failure(c.refusal));
    std::vector<tavrosim::RecordedRequest> requests = sim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].refusal, c.refusal);
    EXPECT_EQ(requests[0].payload, Bytes(c.request.begin() + 1, c.request.end()));
    ExpectReply(tcp, {'Z'}, IdentityReply(0xbeef, 0));
  }
  tavrosim::DeviceState state = sim.State();
  EXPECT_EQ(state.speakerLevel, 0);
  EXPECT_EQ(state.dividerMinusOne, 1599);
  EXPECT_EQ(state.channelSet, (std::array<std::uint8_t, 800>{}));
}

TEST_F(ControlTest, ReassemblesARequestSplitOnTheWay) {
  Bytes set(800, 0x5a);
  Tcp tcp(address);
  tcp.Send(Cat({'G'}, Bytes(set.begin(), set.begin() + 300)));
  // The pause lets the first 301 bytes arrive by themselves and stays well under the 100 ms after
  // which the request would be refused as incomplete.
  std::this_thread::sleep_for(20ms);
  tcp.Send(Bytes(set.begin() + 300, set.end()));
  EXPECT_EQ(tcp.Read(kOk.size()), kOk);
  EXPECT_EQ(sim.State().channelSet[799], 0x5a);
}

TEST_F(ControlTest, QueuesASecondConnectionUntilTheFirstCloses) {
  auto first = std::make_unique<Tcp>(address);
  ExpectReply(*first, {'Z'}, IdentityReply(0xbeef, 0));
  Tcp second(address);
  second.Send({'Z'});
  EXPECT_TRUE(second.ReadOnce(200ms).empty());
  first.reset();
  EXPECT_EQ(second.Read(13), IdentityReply(0xbeef, 0));
  EXPECT_EQ(sim.State().controlConnections, 2u);
}

TEST_F(ControlTest, FailNextRepliesOnceWithTheGivenStatusAndText) {
  struct Case {
    char status;
    bool withNul;
  };
  Tcp tcp(address);
  for (Case c : {Case{'4', true}, Case{'5', true}, Case{'4', false}}) {
    // Armed anew in each round because one reply uses it up. Without the NUL the reply is the bare
    // 16 bytes of status and text, and the silence check in ExpectReply would catch a stray zero.
    sim.FailNext('W', c.status, "speaker failed", c.withNul);
    Bytes expected = Cat({static_cast<std::uint8_t>(c.status), '0'}, B("speaker failed"));
    if (c.withNul) expected.push_back(0);
    ExpectReply(tcp, {'W', 40}, expected);
    EXPECT_EQ(sim.State().speakerLevel, 0) << "a failed command changes nothing";
  }
  sim.FailNext('V', '4', "no inventory");
  ExpectReply(tcp, {'V'}, Failure("no inventory"));  // no payload behind a failure
  ExpectReply(tcp, {'V'}, InventoryReply());
  ExpectReply(tcp, {'W', 40}, kOk);
  EXPECT_EQ(sim.State().speakerLevel, 40);
}

TEST_F(ControlTest, WrongPayloadLengthSendsThatManyBytes) {
  Tcp tcp(address);
  // Both the length field and the number of bytes sent change: 5 cuts the six-byte identity by
  // one, and 7 below adds a zero. The override lasts until it is set again.
  sim.SetWrongPayloadLength('Z', 5);
  sim.SetWrongPayloadLength('V', 69);
  ExpectReply(tcp, {'Z'}, Cat(kOk, {5, 0, 0xef, 0xbe, 0, 0, 0}));
  Bytes inventory = InventoryReply();
  // Index 5 is the low length byte, right behind the five bytes of kOk; the high byte stays zero.
  inventory[5] = 69;
  inventory.pop_back();
  ExpectReply(tcp, {'V'}, inventory);
  ExpectReply(tcp, {'V'}, inventory);  // it stays
  sim.SetWrongPayloadLength('Z', 7);
  ExpectReply(tcp, {'Z'}, Cat(kOk, {7, 0, 0xef, 0xbe, 0, 0, 0, 0, 0}));
  // -1 removes the override, whereas 0 is a real length and gives a reply with no payload bytes.
  sim.SetWrongPayloadLength('V', -1);
  sim.SetWrongPayloadLength('Z', 0);
  ExpectReply(tcp, {'V'}, InventoryReply());
  ExpectReply(tcp, {'Z'}, Cat(kOk, {0, 0}));
}

TEST_F(ControlTest, ReplyShapes) {
  Tcp tcp(address);
  sim.SetStatusByte('Z', '3');
  Bytes identity = IdentityReply(0xbeef, 0);
  identity[0] = '3';
  ExpectReply(tcp, {'Z'}, identity);
  sim.SetStatusByte('Z', 0);
  ExpectReply(tcp, {'Z'}, IdentityReply(0xbeef, 0));

  std::string longText(3000, 't');
  sim.SetReplyText('V', longText);
  Bytes inventory = InventoryReply();
  Bytes expected = Cat(Cat({'2', '0'}, B(longText)), Bytes(inventory.begin() + 4, inventory.end()));
  ExpectReply(tcp, {'V'}, expected);

  sim.SetRawReply('R', {'2'});
  ExpectReply(tcp, {'R'}, {'2'});
  ExpectReply(tcp, {'R'}, kOk);  // once
}

// Each reply byte leaves in a write, and so a segment, of its own. Counted as the connection
// received them: how many reads take them depends only on how late the client reads.
TEST_F(ControlTest, OneBytePerWriteSendsEveryByteInASegmentOfItsOwn) {
  sim.SetReplyOneBytePerWrite(true);
  Tcp tcp(address);
  const unsigned before = tcp.DataSegmentsReceived();
  tcp.Send({'Z'});
  EXPECT_EQ(tcp.Read(13), IdentityReply(0xbeef, 0));
  EXPECT_GE(tcp.DataSegmentsReceived() - before, 13u);
}

TEST_F(ControlTest, DelaysReplies) {
  sim.SetReplyDelay(300ms);
  Tcp tcp(address);
  tcp.Send({'R'});
  EXPECT_TRUE(tcp.ReadOnce(50ms).empty());
  EXPECT_EQ(tcp.Read(kOk.size()), kOk);
}

TEST_F(ControlTest, ClosesTheConnectionBeforeOrDuringAReply) {
  {
    sim.CloseConnectionBeforeReply('Z');
    Tcp tcp(address);
    tcp.Send({'Z'});
    EXPECT_TRUE(tcp.Closed());
  }
  {
    sim.CloseConnectionMidReply('V', 2);
    Tcp tcp(address);
    tcp.Send({'V'});
    EXPECT_EQ(tcp.ReadToClose(), (Bytes{'2', '0'}));
    EXPECT_TRUE(tcp.Closed());
  }
  Tcp tcp(address);  // both were once only
  ExpectReply(tcp, {'Z'}, IdentityReply(0xbeef, 0));
  ExpectReply(tcp, {'V'}, InventoryReply());
}

TEST_F(ControlTest, IdentityAndHeadstagesChangeWhileRunningAndResetRestoresThem) {
  Tcp tcp(address);
  sim.SetIdentity(0x00ab, 1);
  // An empty record clears slot 1, which lies at bytes 7 to 13 of the reply, behind five bytes of
  // kOk and two of length. Slot 5 follows 7 * 4 = 28 bytes later.
  sim.SetHeadstage(1, {});
  sim.SetHeadstage(5, {3, 0x11, 1, 0x0005});
  sim.SetReplyDelay(10ms);
  ExpectReply(tcp, {'Z'}, IdentityReply(0x00ab, 1));
  Bytes inventory = InventoryReply();
  std::fill(inventory.begin() + 7, inventory.begin() + 14, 0);
  const Bytes slot5 = {0x05, 0x00, 0, 0, 3, 0x11, 1};
  std::copy(slot5.begin(), slot5.end(), inventory.begin() + 7 + 28);
  ExpectReply(tcp, {'V'}, inventory);
  EXPECT_THROW(sim.SetHeadstage(11, {}), std::out_of_range);
  EXPECT_THROW(sim.SetHeadstage(0, {}), std::out_of_range);

  // Reset returns to the configuration the Simulator was built with and empties the log, while the
  // connection stays open. The Z and V that follow are therefore requests 1 and 2, and the wait
  // for a third must time out.
  sim.Reset();
  EXPECT_TRUE(sim.Requests().empty());
  ExpectReply(tcp, {'Z'}, IdentityReply(0xbeef, 0));
  ExpectReply(tcp, {'V'}, InventoryReply());
  EXPECT_TRUE(sim.WaitForRequestCount(2, 1s));
  EXPECT_FALSE(sim.WaitForRequestCount(3, 20ms));
}

TEST(SimulatorStart, RefusesAnAddressInUse) {
  std::unique_ptr<Simulator> first = simtest::StartOnFreeAddress(SimulatorConfig{}, 1, 40);
  SimulatorConfig config;
  config.address = first->Address();
  // This is the exception type StartOnFreeAddress catches to move on to the next address; a
  // malformed address raises a different type, which would end its search at once.
  EXPECT_THROW(Simulator second(config), std::system_error);
  config.address = "not-an-address";
  EXPECT_THROW(Simulator third(config), std::invalid_argument);
}

}  // namespace
