#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "standin_sender.h"
#include "support/test_network.h"

namespace {

using tavrobench::SendPlan;
using tavrobench::StandInSender;

const tavro::Ipv4SocketAddress kSource = tavro::Ipv4SocketAddress::From(127, tavrotest::TestNetwork(), 30, 40, 49578);

// A receiving socket on .30.41 of the test network that keeps every datagram's stream and sequence.
class Sink {
 public:
  Sink() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, tavrotest::TestAddress(30, 41).c_str(), &local.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    int size = 16 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval timeout{0, 200000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Sink() { close(fd_); }
  tavro::Ipv4SocketAddress Address() const {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    return tavro::Ipv4SocketAddress::From(127, tavrotest::TestNetwork(), 30, 41, ntohs(a.sin_port));
  }
  // Reads until nothing comes for 200 ms; returns the sequences per stream in arrival order, and
  // into `stamps` (when given) the time stamps.
  std::map<std::uint32_t, std::vector<std::uint16_t>> Drain(std::size_t& bytes,
                                                            std::map<std::uint32_t, std::vector<std::uint32_t>>* stamps = nullptr) {
    std::map<std::uint32_t, std::vector<std::uint16_t>> seen;
    std::uint8_t d[2048];
    for (ssize_t got; (got = recv(fd_, d, sizeof d, 0)) > 0;) {
      bytes = static_cast<std::size_t>(got);
      EXPECT_EQ(d[0], 0x80);
      const std::uint32_t stream = static_cast<std::uint32_t>(d[8]) << 24 | d[9] << 16 | d[10] << 8 | d[11];
      seen[stream].push_back(static_cast<std::uint16_t>(d[2] << 8 | d[3]));
      if (stamps) (*stamps)[stream].push_back(static_cast<std::uint32_t>(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7]);
    }
    return seen;
  }

 private:
  int fd_;
};

// More streams than threads, dealt unevenly, each stream's datagrams from one thread: every
// stream must arrive complete and in sequence, datagram by datagram also when sent in segmented
// sends, and a second plan goes on with the sequences.
TEST(StandInSenderTest, EveryStreamArrivesInSequenceAcrossPlans) {
  StandInSender sender(kSource, 3);
  Sink sink;
  SendPlan plan;
  plan.streams = {7, 320, 321, 322, 6400};
  plan.datagramBytes = 100;
  plan.count = 1003;
  for (int round = 0; round < 2; ++round) {
    plan.segments = round == 0 ? 1 : 16;
    tavrobench::SendReport report = sender.Send(sink.Address(), plan);
    EXPECT_EQ(report.sent, 1003u);
    EXPECT_TRUE(report.KeptUp());
    std::size_t bytes = 0;
    auto seen = sink.Drain(bytes);
    EXPECT_EQ(bytes, 100u);
    std::size_t total = 0;
    for (std::uint32_t stream : plan.streams) {
      const std::vector<std::uint16_t>& sequences = seen[stream];
      total += sequences.size();
      ASSERT_FALSE(sequences.empty()) << stream;
      for (std::size_t i = 1; i < sequences.size(); ++i) {
        ASSERT_EQ(sequences[i], static_cast<std::uint16_t>(sequences[i - 1] + 1)) << "stream " << stream;
      }
      if (round == 1) {
        EXPECT_GT(sequences.front(), 0u) << "stream " << stream << " started again from 0";
      }
    }
    EXPECT_EQ(total, 1003u);
  }
}

// A stream's time stamp counts its samples on past the wrap of its 16-bit sequence number, as
// the device's does (one sample per datagram here, so the stamp is the datagram's number).
TEST(StandInSenderTest, TimeStampsCountOnPastTheSequenceWrap) {
  StandInSender sender(kSource, 1);
  Sink sink;
  SendPlan plan;
  plan.streams = {320};
  plan.datagramBytes = 14;
  plan.count = 65530;  // up to just before the wrap; whatever the sink cannot hold is not looked at
  sender.Send(sink.Address(), plan);
  std::size_t bytes = 0;
  sink.Drain(bytes);
  plan.count = 12;
  sender.Send(sink.Address(), plan);
  std::map<std::uint32_t, std::vector<std::uint32_t>> stamps;
  std::map<std::uint32_t, std::vector<std::uint16_t>> seen = sink.Drain(bytes, &stamps);
  ASSERT_EQ(stamps[320].size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(seen[320][i], static_cast<std::uint16_t>(65530 + i)) << i;
    EXPECT_EQ(stamps[320][i], 65530 + i) << i;
  }
}

// A paced plan is spread over its time: never ahead of its rate, and not bunched at the start.
TEST(StandInSenderTest, PacedPlanIsSpreadOverItsTime) {
  StandInSender sender(kSource, 2);
  Sink sink;
  SendPlan plan;
  plan.streams = tavrobench::StreamRange(0, 4);
  plan.rate = 2000;
  plan.seconds = 0.5;
  tavrobench::SendReport report = sender.Send(sink.Address(), plan);
  EXPECT_LE(report.sent, 1002u);
  EXPECT_GE(report.sent, 500u);
  EXPECT_GE(report.seconds, 0.45);
}

TEST(StandInSenderTest, RefusesPlansItCannotSend) {
  StandInSender sender(kSource, 1);
  Sink sink;
  SendPlan noStreams;
  EXPECT_THROW(sender.Send(sink.Address(), noStreams), std::invalid_argument);
  SendPlan badStream;
  badStream.streams = {6438};
  EXPECT_THROW(sender.Send(sink.Address(), badStream), std::invalid_argument);
  SendPlan tooShortForStamp;
  tooShortForStamp.streams = {1};
  tooShortForStamp.datagramBytes = 14;
  tooShortForStamp.stamp = true;
  EXPECT_THROW(sender.Send(sink.Address(), tooShortForStamp), std::invalid_argument);
}

TEST(StandInSenderTest, PlanAndReportSurviveTheirTextForm) {
  SendPlan plan;
  plan.streams = {0, 1, 2, 3, 320, 6400, 6401};
  plan.rate = 123456.5;
  plan.seconds = 2;
  plan.count = 77;
  plan.datagramBytes = 1500;
  plan.stamp = true;
  plan.segments = 16;
  const std::string text = tavrobench::PlanText(plan);
  EXPECT_NE(text.find("streams=0-3,320,6400-6401"), std::string::npos) << text;
  SendPlan back = tavrobench::ParsePlan(text);
  EXPECT_EQ(back.streams, plan.streams);
  EXPECT_EQ(back.rate, plan.rate);
  EXPECT_EQ(back.count, plan.count);
  EXPECT_TRUE(back.stamp);
  EXPECT_EQ(back.segments, 16u);
  EXPECT_THROW(tavrobench::ParsePlan("rate=1 seconds=2"), std::invalid_argument);
  EXPECT_EQ(tavrobench::ParsePlan("rate=1 seconds=2 count=0 bytes=100 stamp=0 streams=1").segments, 1u);
  tavrobench::SendReport report;
  report.sent = 10;
  report.seconds = 0.25;
  report.rate = 40;
  report.lagSeconds = 0.125;
  const tavrobench::SendReport reportBack = tavrobench::ParseReport(tavrobench::ReportText(report));
  EXPECT_EQ(reportBack.Offered(), 40);
  EXPECT_EQ(reportBack.lagSeconds, 0.125);
}

}  // namespace
