// A device that stops answering: connecting and every exchange give up within the bound, and a
// connection given up once is never read again, so no late reply passes for a new one's answer.
// The component's clock runs fast here, so that each bound passes in a fraction of a second.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "foundation/wsocket.h"
#include "support/test_clock.h"

namespace tavrotest {
namespace {

using tavro::ChannelSet;
using tavro::ControlCommand;
using tavro::TavroDevice;

struct Outcome {
  std::string failure;
  std::uint32_t clockMilliseconds;  // on the component's clock
  double realSeconds;
};

Outcome Timed(const std::function<void()>& action) {
  const std::uint32_t clockBegan = tavro::TickCount();
  const auto began = std::chrono::steady_clock::now();
  std::string failure = FailureOf(action);
  return {failure, tavro::TickCount() - clockBegan,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
}

// The bound passes ten times faster than real time: in 300 ms, still far longer than any answer
// the simulator gives, also under Wine on a loaded machine.
constexpr std::uint32_t kClockSpeed = 10;
constexpr std::uint32_t kBound = tavro::kControlAnswerMilliseconds;
// Real time: only a hang is caught.
constexpr double kHang = 20;

// A call that gives up has waited the whole bound for the device, on the component's clock.
void ExpectGaveUpWithinTheBound(const Outcome& outcome, const char* expected) {
  EXPECT_EQ(outcome.failure, expected);
  EXPECT_GE(outcome.clockMilliseconds, kBound);
  EXPECT_LT(outcome.realSeconds, kHang);
}
// "At once": inside the bound, so the call cannot have waited for the device.
void ExpectAtOnce(const Outcome& outcome) { EXPECT_LT(outcome.clockMilliseconds, kBound); }

class ControlTimeoutTest : public DeviceTest {
 protected:
  TestClock clock{kClockSpeed};
};

TEST_F(ControlTimeoutTest, AnExchangeTheDeviceLeavesUnfinishedGivesUpAndClosesTheConnection) {
  struct Case {
    const char* what;
    char code;
    std::size_t bytesSent;  // of the reply, before the device falls silent
    std::function<void(TavroDevice&)> call;
  };
  const std::vector<Case> cases = {
      {"V reply cut after three bytes", 'V', 3, [](TavroDevice& d) { d.QueryInventory(); }},
      {"V reply cut in its payload", 'V', 20, [](TavroDevice& d) { d.QueryInventory(); }},
      {"silent W", 'W', 0, [](TavroDevice& d) { d.SetSpeakerVolume(0.5); }},
      {"silent G", 'G', 0, [](TavroDevice& d) { d.SendChannelSet(ChannelSet{}); }},
      {"G reply cut after three bytes", 'G', 3, [](TavroDevice& d) { d.SendChannelSet(ChannelSet{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = Open();
    sim.StallMidReply(c.code, c.bytesSent);
    ExpectGaveUpWithinTheBound(Timed([&] { c.call(*device); }), tavro::kReplyNotAnswered);

    Outcome next = Timed([&] { device->SendCommand(ControlCommand::StopHeadstageAcquisition); });
    EXPECT_EQ(next.failure, tavro::kClosedAfterFailure);
    ExpectAtOnce(next);
    EXPECT_EQ(Timed([&] { c.call(*device); }).failure, tavro::kClosedAfterFailure);

    // Tearing the session down sends nothing to the device: only a hang is caught here.
    EXPECT_LT(Timed([&] { device.reset(); }).realSeconds, kHang);
    // The device is open again at once: the session closed its side when it gave up.
    sim.ClearRequests();
    auto again = Open();
    EXPECT_EQ(again->serialNumber(), 0x1234);
    EXPECT_EQ(sim.Requests().size(), 2u);
  }
}

// The connection the device dropped mid-reply is given up too: later exchanges say so at once.
TEST_F(ControlTimeoutTest, AReplyCutShortByTheDevicesCloseClosesTheConnectionForGood) {
  auto device = Open();
  sim.CloseConnectionMidReply('W', 3);
  EXPECT_EQ(FailureOf([&] { device->SetSpeakerVolume(0.5); }), tavro::kConnectionClosedByDevice);
  Outcome next = Timed([&] { device->QueryInventory(); });
  EXPECT_EQ(next.failure, tavro::kClosedAfterFailure);
  ExpectAtOnce(next);
}

TEST_F(ControlTimeoutTest, ADeviceThatTakesTheConnectionButNeverAnswersIsNotOpened) {
  sim.StallMidReply('Z', 0);
  ExpectGaveUpWithinTheBound(Timed([&] { Open(); }), tavro::kReplyNotAnswered);
  EXPECT_EQ(Open()->serialNumber(), 0x1234);
}

// A listener whose queue is full drops further connection requests, as a device that has gone
// from the network loses them: the connect gives up within the bound.
TEST_F(ControlTimeoutTest, AConnectionRequestNobodyAnswersGivesUpWithinTheBound) {
  const tavro::Ipv4SocketAddress address = DottedAddress(TestAddress(20, 98), tavro::kDevicePort);
  tavro::WSocket listener(tavro::WSocket::Kind::StreamTcp);
  listener.Bind(address);
  listener.Listen(0);
  // However many connections the system queues for a backlog of 0, fill them all.
  std::vector<std::unique_ptr<tavro::WSocket>> queued;
  for (int i = 0; i < 64; ++i) {
    auto socket = std::make_unique<tavro::WSocket>(tavro::WSocket::Kind::StreamTcp);
    if (!socket->Connect(address, 500)) break;
    queued.push_back(std::move(socket));
  }
  ASSERT_LT(queued.size(), 64u) << "the listener's queue never filled";
  ExpectGaveUpWithinTheBound(Timed([&] { Open(WideTestAddress(20, 98)); }), tavro::kConnectNotAnswered);
}

}  // namespace
}  // namespace tavrotest
