// Discovery on a real network segment: this program runs inside the client namespace that
// run-in-namespaces builds, one case at a time, with the device namespaces answering the way the
// case needs. Device one is 10.77.0.11, device two 10.77.0.12; the segment has no name server, so
// every reverse lookup fails and devices are listed by their dotted addresses.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "discovery/device_discovery.h"
#include "foundation/exceptions.h"
#include "foundation/name_resolution.h"
#include "foundation/tick_count.h"
#include "foundation/winsock_startup.h"

namespace tavro {
namespace {

using Names = std::vector<std::wstring>;
const std::wstring kDeviceOne = L"10.77.0.11";
const std::wstring kDeviceTwo = L"10.77.0.12";

class DiscoveryOnSegment : public ::testing::Test {
 protected:
  WinsockStartup winsock;
};

// The function name of the LastError that a discovery raises, or "" when it returns.
std::string FailingFunction() {
  try {
    DiscoverDevices();
  } catch (const LastError& e) {
    return e.function() ? e.function() : "(none)";
  }
  return "";
}

TEST_F(DiscoveryOnSegment, NoDeviceGivesEmptyListAfterTheWindow) {
  std::uint32_t start = TickCount();
  EXPECT_EQ(DiscoverDevices(), Names{});
  std::uint32_t elapsed = TickCount() - start;
  EXPECT_GE(elapsed, 450u);
  EXPECT_LT(elapsed, 5000u);
}

// Device one answers each probe from two ports: six answers, one address.
TEST_F(DiscoveryOnSegment, DeviceAnsweringEveryProbeFromTwoPortsIsListedOnce) {
  EXPECT_EQ(DiscoverDevices(), Names{kDeviceOne});
}

// Device one answers each probe from a port other than the device port.
TEST_F(DiscoveryOnSegment, DeviceAnsweringFromAnotherPortIsListed) {
  EXPECT_EQ(DiscoverDevices(), Names{kDeviceOne});
}

// Device one answers 50 ms after each probe, device two at once: order of first answers wins
// over address order. The reverse lookup of both fails on this segment, which must not lose them.
TEST_F(DiscoveryOnSegment, TwoDevicesInTheOrderOfTheirFirstAnswersByDottedAddress) {
  EXPECT_THROW(HostNameOf(Ipv4SocketAddress::From(10, 77, 0, 11, 49576)), LastError)
      << "the segment was meant to have no name server";
  EXPECT_EQ(DiscoverDevices(), (Names{kDeviceTwo, kDeviceOne}));
}

// Device one answers every probe. Each discovery has its own socket and port, so two at once
// both hear the device.
TEST_F(DiscoveryOnSegment, TwoDiscoveriesAtOnceBothFindTheDevice) {
  Names other;
  std::thread second([&] { other = DiscoverDevices(); });
  Names first = DiscoverDevices();
  second.join();
  EXPECT_EQ(first, Names{kDeviceOne});
  EXPECT_EQ(other, Names{kDeviceOne});
}

// Device one sends an empty answer at once, device two 1500 bytes after 50 ms.
TEST_F(DiscoveryOnSegment, AnswersOfAnyContentUpToFullBufferCount) {
  EXPECT_EQ(DiscoverDevices(), (Names{kDeviceOne, kDeviceTwo}));
}

// Device one answers at once, device two only 900 ms after the first probe.
TEST_F(DiscoveryOnSegment, LateAnswerIsNotListed) {
  EXPECT_EQ(DiscoverDevices(), Names{kDeviceOne});
}

// Device one answers with 1501 bytes.
TEST_F(DiscoveryOnSegment, OversizedAnswerRaisesRecvfrom) {
  EXPECT_EQ(FailingFunction(), "recvfrom");
}

// The client namespace has no route for the limited broadcast.
TEST_F(DiscoveryOnSegment, NoRouteRaisesSendto) {
  EXPECT_EQ(FailingFunction(), "sendto");
}

// Both devices answer; the client namespace has no route for the limited broadcast, as a lab PC
// whose device hangs off a second network card: the segment's own broadcast address reaches them.
TEST_F(DiscoveryOnSegment, TheSegmentsBroadcastAddressReachesWhatTheLimitedBroadcastCannot) {
  EXPECT_EQ(FailingFunction(), "sendto");
  std::vector<DiscoveredDevice> found = DiscoverDevicesAt({Ipv4SocketAddress::From(10, 77, 0, 255, 49576)});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].address, Ipv4SocketAddress::From(10, 77, 0, 11, 49576));
  EXPECT_EQ(found[0].name, kDeviceOne);
  EXPECT_EQ(found[1].name, kDeviceTwo);
}

}  // namespace
}  // namespace tavro
