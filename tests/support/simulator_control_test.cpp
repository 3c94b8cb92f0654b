// The simulator machinery as component tests use it: a tavro-sim process started around this
// program (natively or under Wine), its device port spoken to with a plain socket, and its
// management port driven through SimulatorControl.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/winsock_startup.h"
#include "foundation/tick_count.h"
#include "foundation/wsocket.h"
#include "sim/sample_function.h"
#include "support/simulator_control.h"
#include "support/test_network.h"

namespace {

using tavrotest::SimulatorControl;

// Must match the address the simulator is started with. It is computed before main, so a malformed
// TAVRO_TEST_NET ends the program before any test runs.
const std::string kSimulator = tavrotest::TestAddress(10, 250);

// The simulator process outlives the single tests, so SetUp resets it to keep one test's faults
// and settings out of the next.
class SimulatorControlTest : public ::testing::Test {
 protected:
  void SetUp() override { control.Reset(); }

  // Sends one request on a fresh control connection and reads until `replyLength` bytes came.
  std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& request, std::size_t replyLength) {
    tavro::WSocket socket(tavro::WSocket::Kind::StreamTcp);
    socket.Connect(tavrotest::DottedAddress(kSimulator, tavrotest::kDevicePort));
    socket.Send(request.data(), request.size());
    std::vector<std::uint8_t> reply(replyLength);
    std::size_t have = 0;
    // TCP may deliver the reply in pieces. A connection closed early ends the loop, and the
    // shortened vector then fails the caller's size check.
    while (have < replyLength) {
      std::size_t got = socket.Receive(reply.data() + have, replyLength - have);
      if (got == 0) break;
      have += got;
    }
    reply.resize(have);
    return reply;
  }

  // Covers the plain sockets the tests open themselves; declared first, it outlives control.
  tavro::WinsockStartup winsock;
  SimulatorControl control{kSimulator};
};

TEST_F(SimulatorControlTest, IdentityReplyCarriesTheConfiguredSerial) {
  std::vector<std::uint8_t> reply = Exchange({'Z'}, 13);
  ASSERT_EQ(reply.size(), 13u);
  EXPECT_EQ(reply[0], '2');
  EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 2, reply.begin() + 5), (std::vector<std::uint8_t>{'O', 'K', 0}));
  // After the text comes the payload length 6, low byte first, then six bytes that start with the
  // serial 0xabcd, also low byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 5, reply.end()),
            (std::vector<std::uint8_t>{6, 0, 0xcd, 0xab, 0, 0, 0, 0}));
}

TEST_F(SimulatorControlTest, ManagementRoundTrip) {
  control.SetIdentity(0x00ab, 1);
  control.SetHeadstage(10, {1, 0x10, 0, 0x0506});
  control.FailNext('W', '5', "speaker broken");

  std::vector<std::uint8_t> identity = Exchange({'Z'}, 13);
  ASSERT_EQ(identity.size(), 13u);
  EXPECT_EQ(identity[7], 0xab);
  EXPECT_EQ(identity[8], 0x00);
  EXPECT_EQ(identity[9], 1);

  // Five bytes of status and text, two of length, then ten slots of 7 bytes. Slots count from 1,
  // so slot 3 starts at 7 + 14 and slot 10 at 7 + 63.
  std::vector<std::uint8_t> inventory = Exchange({'V'}, 5 + 2 + 70);
  ASSERT_EQ(inventory.size(), 77u);
  const std::uint8_t* slot3 = &inventory[7 + 14];
  // This test never sets slot 3, so it shows the inventory as Reset leaves it.
  EXPECT_EQ(std::vector<std::uint8_t>(slot3, slot3 + 7), (std::vector<std::uint8_t>{2, 1, 0, 0, 2, 0x11, 1}));
  const std::uint8_t* slot10 = &inventory[7 + 63];
  // The serial 0x0506 leads, low byte first in four bytes, followed by 1, 0x10 and 0 as set above.
  EXPECT_EQ(std::vector<std::uint8_t>(slot10, slot10 + 7), (std::vector<std::uint8_t>{6, 5, 0, 0, 1, 0x10, 0}));

  // 17 bytes are two status characters, 14 of text and the NUL that FailNext adds by default.
  std::vector<std::uint8_t> failure = Exchange({'W', 50}, 17);
  EXPECT_EQ(std::string(failure.begin(), failure.end()), std::string("50speaker broken") + '\0');

  // The management connection is separate from the device connections, so nothing else orders this
  // listing after the three exchanges.
  ASSERT_TRUE(control.WaitForRequestCount(3, std::chrono::seconds(5)));
  std::vector<tavrotest::RecordedRequest> requests = control.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].code, 'Z');
  EXPECT_EQ(requests[1].code, 'V');
  EXPECT_EQ(requests[2].code, 'W');
  EXPECT_EQ(requests[2].payload, std::vector<std::uint8_t>{50});
  // The failed command changed nothing.
  EXPECT_EQ(control.State().speakerLevel, 0u);
}

TEST_F(SimulatorControlTest, ErrorRepliesRaise) {
  EXPECT_THROW(control.Command("no-such-command"), tavro::MzException);
  EXPECT_THROW(control.SetHeadstage(11, {}), tavro::MzException);
  // A working command after two refusals shows that each refusal was read completely and replies
  // still match their commands.
  EXPECT_EQ(control.Command("ping"), "");
}

TEST_F(SimulatorControlTest, StreamsAfterTheStartCommandAndStartByte) {
  using tavrotest::StreamKind;
  control.SetSamplesPerDatagram(StreamKind::Headstage, 4);
  // The budget of 3 ends the stream after the datagrams checked below; the fault changes the
  // payload type from sequence number 2 on, the last of them.
  control.SetBlast(3);
  control.AddDataFault("payload-type from=2 value=0x62");

  tavro::WSocket tcp(tavro::WSocket::Kind::StreamTcp);
  tcp.Connect(tavrotest::DottedAddress(kSimulator, tavrotest::kDevicePort));
  // One code byte plus the 800-byte channel set. Identifier 320 is bit 0 of set byte 320 / 8 = 40,
  // shifted by one for the code.
  std::vector<std::uint8_t> g(801, 0);
  g[0] = 'G';
  g[1 + 40] = 0x01;  // identifier 320
  for (const std::vector<std::uint8_t>& request : {g, std::vector<std::uint8_t>{'R'}}) {
    tcp.Send(request.data(), request.size());
    std::uint8_t reply[5];
    std::size_t have = 0;
    while (have < sizeof reply) {
      std::size_t got = tcp.Receive(reply + have, sizeof reply - have);
      ASSERT_NE(got, 0u);
      have += got;
    }
    ASSERT_EQ(reply[0], '2');
  }
  tavro::WSocket data(tavro::WSocket::Kind::DatagramUdp);
  const std::uint8_t start = 0x03;
  // The datagrams come back to the socket that sent the start byte, so the same socket must
  // receive them.
  data.SendTo(&start, 1, tavrotest::DottedAddress(kSimulator, tavrotest::kDevicePort));

  for (std::uint32_t k = 0; k < 3; ++k) {
    // Polls for up to 5 seconds per datagram.
    for (int wait = 0; wait < 500 && !data.ReadableNow(); ++wait) tavro::SleepMilliseconds(10);
    std::uint8_t d[1500];
    tavro::Ipv4SocketAddress from;
    bool fromIpv4 = false;
    // 20 bytes are a 12-byte header and four 16-bit samples.
    ASSERT_EQ(data.ReceiveFrom(d, sizeof d, from, fromIpv4), 20u);
    EXPECT_EQ(from.port, tavrotest::kDevicePort);
    EXPECT_EQ(d[0], 0x80);
    EXPECT_EQ(d[1], k == 2 ? 0x62 : 0x60);
    EXPECT_EQ(d[2] << 8 | d[3], static_cast<int>(k));
    // The time stamp counts samples, so its low byte is 0, 4 and 8.
    EXPECT_EQ(d[7], 4 * k);
    EXPECT_EQ(d[10] << 8 | d[11], 320);
    for (std::uint32_t i = 0; i < 4; ++i) {
      // Samples are low byte first, unlike the header fields above.
      EXPECT_EQ(d[12 + 2 * i] | d[13 + 2 * i] << 8, tavrosim::StreamSample(320, 4 * k + i));
    }
  }
  ASSERT_TRUE(control.WaitForDatagramsSent(StreamKind::Headstage, 3, std::chrono::seconds(5)));
  tavrotest::SimulatorState state = control.State();
  EXPECT_EQ(state.streams[0].sent, 3u);
  EXPECT_EQ(state.streams[0].starts, 1u);
  EXPECT_FALSE(state.streams[0].destination.empty());
  EXPECT_EQ(state.sentPerStream.at(320), 3u);
}

}  // namespace
