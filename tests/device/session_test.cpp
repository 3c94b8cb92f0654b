// Opening and closing a session: name resolution, connecting, and what a failed creation leaves.
#include <string>
#include <vector>

#include "device/resolve_device_address.h"
#include "device_test_support.h"

namespace tavrotest {
namespace {

using tavro::LastError;

class SessionTest : public DeviceTest {};

TEST_F(SessionTest, OpensByDottedAddress) {
  auto device = Open();
  EXPECT_EQ(device->name(), kDeviceName);
  EXPECT_EQ(device->controlAddress(), tavro::Ipv4SocketAddress::From(127, TestNetwork(), 20, 1, tavro::kDevicePort));
  EXPECT_EQ(device->dataAddress(), tavro::Ipv4SocketAddress::From(127, TestNetwork(), 20, 1, tavro::kDevicePort));
  EXPECT_EQ(device->serialNumber(), 0x1234);
  EXPECT_EQ(device->speakerVolume(), 0.0);
  EXPECT_TRUE(device->channelNames().empty());
  EXPECT_TRUE(device->Channels().empty());
  EXPECT_EQ(device->InstalledModules().size(), 5u);
  // The identity comes first, then the inventory; nothing else is sent.
  auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, 'Z');
  EXPECT_EQ(requests[1].code, 'V');
}

// A network name carries no port: the whole string goes to the resolver and fails there.
TEST_F(SessionTest, NamesThatDoNotResolve) {
  for (const std::wstring& name : {std::wstring(L"no-such-device.invalid"), kDeviceName + L":49576"}) {
    SCOPED_TRACE(testing::PrintToString(name));
    try {
      Open(name);
      ADD_FAILURE() << "opened";
    } catch (const LastError& e) {
      EXPECT_EQ(e.function(), nullptr);
      EXPECT_FALSE(e.message().empty());
    }
    try {
      tavro::ResolveDeviceAddress(name, true);
      ADD_FAILURE() << "resolved";
    } catch (const LastError& e) {
      EXPECT_EQ(e.function(), nullptr);
    }
  }
}

TEST_F(SessionTest, ResolvesWithEitherHints) {
  for (bool stream : {true, false}) {
    EXPECT_EQ(tavro::ResolveDeviceAddress(kDeviceName, stream), tavro::Ipv4SocketAddress::From(127, TestNetwork(), 20, 1, 0));
  }
}

TEST_F(SessionTest, ConnectFailsWhenNoDeviceListens) {
  int before = OpenFileDescriptors();
  try {
    Open(kSilentName);
    ADD_FAILURE() << "opened";
  } catch (const LastError& e) {
    ASSERT_NE(e.function(), nullptr);
    EXPECT_STREQ(e.function(), "connect");
  }
  EXPECT_EQ(OpenFileDescriptors(), before);
}

// A session that fails in creation has closed both its sockets before the failure reaches the
// caller: the simulator, which serves one connection at a time, takes the next one at once.
TEST_F(SessionTest, FailedCreationLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(SimulatorControl&)> arrange;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"incompatible protocol 1", [](SimulatorControl& s) { s.SetIdentity(0x1234, 1); },
       "The device uses a data exchange protocol that is incompatible with the current API version"},
      {"incompatible protocol 255", [](SimulatorControl& s) { s.SetIdentity(0x1234, 255); },
       "The device uses a data exchange protocol that is incompatible with the current API version"},
      {"identity of 5 bytes", [](SimulatorControl& s) { s.SetWrongPayloadLength('Z', 5); },
       "Failed to get device version and serial number"},
      {"identity of 7 bytes", [](SimulatorControl& s) { s.SetWrongPayloadLength('Z', 7); },
       "Failed to get device version and serial number"},
      {"identity refused", [](SimulatorControl& s) { s.FailNext('Z', '4', "Busy"); }, "Busy"},
      {"inventory of 69 bytes", [](SimulatorControl& s) { s.SetWrongPayloadLength('V', 69); },
       "Failed to get headstage info"},
      {"closed before the inventory", [](SimulatorControl& s) { s.CloseConnectionBeforeReply('V'); },
       "TCP connection was closed unexpectedly by Tavro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim.Reset();
    c.arrange(sim);
    int before = OpenFileDescriptors();
    EXPECT_EQ(FailureOf([&] { Open(); }), c.expected);
    EXPECT_EQ(OpenFileDescriptors(), before);
    EXPECT_TRUE(SimulatorTakesNewConnection());
  }
}

TEST_F(SessionTest, ClosingASessionClosesItsConnection) {
  int before = OpenFileDescriptors();
  Open().reset();
  EXPECT_EQ(OpenFileDescriptors(), before);
  EXPECT_TRUE(SimulatorTakesNewConnection());
}

}  // namespace
}  // namespace tavrotest
