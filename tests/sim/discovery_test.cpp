// Discovery answers: one datagram per probe, and the configurable ways of answering.
#include <gtest/gtest.h>

#include "free_address.h"
#include "raw_client.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using simtest::Bytes;
using simtest::Udp;


// A probe is the single byte 0x04 sent by UDP; the tests check the bytes and source port of the
// datagram that comes back, or its absence, and the counters in State(). Configure() edits the
// current discovery settings of the running Simulator, so changes add up within a test. A stage
// must therefore undo the settings it no longer wants, as the one that sets a delay also turns
// silent off.
class DiscoveryTest : public ::testing::Test {
 protected:
  static tavrosim::SimulatorConfig Config() {
    tavrosim::SimulatorConfig config;
      config.serial = 0x0a0b;
    return config;
  }
  void Configure(void (*change)(tavrosim::DiscoveryConfig&)) {
    tavrosim::DiscoveryConfig discovery = sim.Discovery();
    change(discovery);
    sim.SetDiscovery(discovery);
  }

  std::unique_ptr<tavrosim::Simulator> started = simtest::StartOnFreeAddress(Config(), 81, 120);
  tavrosim::Simulator& sim = *started;
  const std::string address = sim.Address();
  Udp client{tavrotest::TestAddress(10, 6)};
  Udp::Datagram answer;
};

TEST_F(DiscoveryTest, AnswersEachProbeFromTheDevicePort) {
  for (int probe = 0; probe < 3; ++probe) {
    client.SendTo({0x04}, address);
    ASSERT_TRUE(client.Receive(answer));
    // The serial 0x0a0b closes the answer, low byte first.
    EXPECT_EQ(answer.bytes, (Bytes{'T', 'A', 'V', 'R', 'O', 0, 0x0b, 0x0a}));
    EXPECT_EQ(ntohs(answer.from.sin_port), 49576);
  }
  EXPECT_EQ(sim.State().probesAnswered, 3u);
}

TEST_F(DiscoveryTest, SilentLateOtherPortAndLargeAnswers) {
  Configure([](tavrosim::DiscoveryConfig& d) { d.silent = true; });
  client.SendTo({0x04}, address);
  EXPECT_FALSE(client.Receive(answer, 200ms));
  EXPECT_EQ(sim.State().probesReceived, 1u);

  Configure([](tavrosim::DiscoveryConfig& d) {
    d.silent = false;
    d.delay = 400ms;
  });
  client.SendTo({0x04}, address);
  EXPECT_FALSE(client.Receive(answer, 100ms));
  // Taking the late answer here also keeps it from being read as the answer to the next probe.
  EXPECT_TRUE(client.Receive(answer));

  Configure([](tavrosim::DiscoveryConfig& d) {
    d.delay = 0ms;
    d.fromOtherPort = true;
    d.answerSize = 2000;
  });
  client.SendTo({0x04}, address);
  ASSERT_TRUE(client.Receive(answer));
  EXPECT_NE(ntohs(answer.from.sin_port), 49576);
  EXPECT_EQ(answer.bytes.size(), 2000u);

  // The other-port setting is still on. Size 0 sends an empty datagram, which Receive reports as
  // received, unlike silence.
  Configure([](tavrosim::DiscoveryConfig& d) { d.answerSize = 0; });
  client.SendTo({0x04}, address);
  ASSERT_TRUE(client.Receive(answer));
  EXPECT_TRUE(answer.bytes.empty());
}

TEST_F(DiscoveryTest, OtherDatagramsAreRefusedAndCounted) {
  client.SendTo({0x04, 0x04}, address);
  client.SendTo({0x02}, address);
  client.SendTo(Bytes(3000, 0x80), address);
  client.SendTo({0x04}, address);  // still answered afterwards
  // Waiting for this answer gives the three datagrams sent before the probe time to be counted.
  EXPECT_TRUE(client.Receive(answer));
  EXPECT_EQ(sim.State().otherDatagramsReceived, 3u);
}

}  // namespace
