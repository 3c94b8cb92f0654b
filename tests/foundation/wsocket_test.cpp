#include "foundation/wsocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "foundation/exceptions.h"
#include "foundation/system_error_text.h"
#include "foundation/tick_count.h"
#include "foundation/winsock_startup.h"
#include "foundation_test_support.h"
#include "support/test_network.h"

namespace tavro {
namespace {

#ifdef _WIN32
constexpr std::uint32_t kMessageSize = 10040;  // WSAEMSGSIZE
#else
constexpr std::uint32_t kMessageSize = EMSGSIZE;
#endif

// This program's own loopback addresses.
const Ipv4SocketAddress kReceiverAddress = Ipv4SocketAddress::From(127, tavrotest::TestNetwork(), 1, 2, 0);
const Ipv4SocketAddress kSenderAddress = Ipv4SocketAddress::From(127, tavrotest::TestNetwork(), 1, 3, 0);
// Nothing listens here: the device port on an address of this program's range.
const Ipv4SocketAddress kNoListener = Ipv4SocketAddress::From(127, tavrotest::TestNetwork(), 1, 1, 49576);


// Waits (loosely bounded) until a datagram is waiting on the socket.
bool BecomesReadable(WSocket& socket) {
  const std::uint32_t start = TickCount();
  while (!socket.ReadableNow()) {
    if (TickCount() - start > 5000) return false;
    SleepMilliseconds(1);
  }
  return true;
}

class WSocketTest : public ::testing::Test {
 protected:
  WinsockStartup startup_;
};

TEST_F(WSocketTest, ConnectRefusedNamesConnectAndGivesTheSystemText) {
  WSocket socket(WSocket::Kind::StreamTcp);
  try {
    socket.Connect(kNoListener);
    FAIL() << "connected to a port where nothing listens";
  } catch (const LastError& e) {
    EXPECT_EQ(e.code(), kRefused);
    EXPECT_STREQ(e.function(), "connect");
    std::optional<std::string> description = DescribeSystemError(kRefused);
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(e.message(), "Function \"connect\" failed: " + Trimmed(*description));
  }
}

TEST_F(WSocketTest, DatagramsTravelBetweenBoundSockets) {
  WSocket receiver(WSocket::Kind::DatagramUdp);
  receiver.Bind(kReceiverAddress);
  const Ipv4SocketAddress to = receiver.LocalAddress();
  EXPECT_EQ(to.address, kReceiverAddress.address);
  EXPECT_NE(to.port, 0);

  WSocket sender(WSocket::Kind::DatagramUdp);
  sender.Bind(kSenderAddress);
  EXPECT_FALSE(receiver.ReadableNow());
  const char probe[] = "tavro";
  sender.SendTo(probe, 5, to);
  ASSERT_TRUE(BecomesReadable(receiver));

  char buffer[64] = {};
  Ipv4SocketAddress from;
  bool fromIpv4 = false;
  EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, from, fromIpv4), 5u);
  EXPECT_EQ(std::string(buffer, 5), "tavro");
  EXPECT_TRUE(fromIpv4);
  // The sender's port, and an address on the loopback network. Not necessarily .1.3: Wine
  // binds a socket asked for a loopback address to a wider one, and its datagrams then leave
  // from 127.0.0.1.
  EXPECT_EQ(from.port, sender.LocalAddress().port);
  EXPECT_EQ(from.address[0], 127);
  EXPECT_FALSE(receiver.ReadableNow());
}

#ifndef _WIN32
// Descriptors at 1024 and above do not fit the fixed-size set a select call takes; a process
// with many files open (a long recording, a client with many sockets) gets such a socket.
TEST_F(WSocketTest, ASocketNumberedPastTheSelectLimitAsksWhetherADatagramWaits) {
  constexpr int kPastSelectLimit = 1100;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit original = limit;
  if (limit.rlim_cur < kPastSelectLimit) {
    if (limit.rlim_max < kPastSelectLimit) GTEST_SKIP() << "fewer than " << kPastSelectLimit << " descriptors allowed";
    limit.rlim_cur = kPastSelectLimit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  // Fills every lower number, so that the next socket is given one past the limit; closes them
  // and restores the limit on the way out.
  struct Fillers {
    std::vector<int> fds;
    rlimit limit;
    ~Fillers() {
      for (int fd : fds) close(fd);
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  } fillers{{}, original};
  for (int fd = -1; fd < 1023;) {
    fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    fillers.fds.push_back(fd);
  }
  {
    WSocket receiver(WSocket::Kind::DatagramUdp);
    ASSERT_GE(static_cast<int>(receiver.Handle()), 1024);
    receiver.Bind(kReceiverAddress);
    WSocket sender(WSocket::Kind::DatagramUdp);
    sender.Bind(kSenderAddress);
    EXPECT_FALSE(receiver.ReadableNow());
    sender.SendTo("tavro", 5, receiver.LocalAddress());
    EXPECT_TRUE(BecomesReadable(receiver));
  }
}
#endif

TEST_F(WSocketTest, ADatagramLongerThanTheBufferFailsAndIsDropped) {
  WSocket receiver(WSocket::Kind::DatagramUdp);
  receiver.Bind(kReceiverAddress);
  WSocket sender(WSocket::Kind::DatagramUdp);
  char big[100];
  std::memset(big, 'x', sizeof big);
  sender.SendTo(big, sizeof big, receiver.LocalAddress());
  sender.SendTo("ok", 2, receiver.LocalAddress());
  ASSERT_TRUE(BecomesReadable(receiver));

  char small[10];
  Ipv4SocketAddress from;
  bool fromIpv4 = false;
  try {
    receiver.ReceiveFrom(small, sizeof small, from, fromIpv4);
    FAIL() << "a datagram longer than the buffer was received";
  } catch (const LastError& e) {
    EXPECT_EQ(e.code(), kMessageSize);
    EXPECT_STREQ(e.function(), "recvfrom");
  }
  // The long datagram is gone; the next one arrives whole.
  ASSERT_TRUE(BecomesReadable(receiver));
  EXPECT_EQ(receiver.ReceiveFrom(small, sizeof small, from, fromIpv4), 2u);
  EXPECT_EQ(std::string(small, 2), "ok");
}

TEST_F(WSocketTest, BroadcastNeedsTheOption) {
  // The loopback network's own broadcast address: the datagram never leaves this machine.
  const Ipv4SocketAddress broadcast = Ipv4SocketAddress::From(127, 255, 255, 255, 49576);
  WSocket socket(WSocket::Kind::DatagramUdp);
  socket.Bind(kSenderAddress);
  try {
    socket.SendTo("\x01", 1, broadcast);
    ADD_FAILURE() << "a broadcast was sent without the broadcast option";
  } catch (const LastError& e) {
    EXPECT_STREQ(e.function(), "sendto");
  }
  socket.EnableBroadcast();
  EXPECT_NO_THROW(socket.SendTo("\x01", 1, broadcast));
}

TEST_F(WSocketTest, BindingAnAddressInUseNamesBind) {
  WSocket first(WSocket::Kind::DatagramUdp);
  first.Bind(kReceiverAddress);
  WSocket second(WSocket::Kind::DatagramUdp);
  try {
    second.Bind(first.LocalAddress());
    FAIL() << "bound twice";
  } catch (const LastError& e) {
    EXPECT_STREQ(e.function(), "bind");
  }
}

}  // namespace
}  // namespace tavro
