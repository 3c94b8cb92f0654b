// The management port's commands and the text forms it shares with the command line.
#include <gtest/gtest.h>

#include "free_address.h"
#include "raw_client.h"
#include "sim/headstage_option.h"
#include "sim/management_commands.h"
#include "sim/management_server.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using tavrosim::ExecuteManagementCommand;
using tavrosim::HeadstageRecord;


// Three layers are tested from the inside out. The text parsers are called alone, then command
// lines run directly against a Simulator through ExecuteManagementCommand, and last a
// ManagementServer takes such lines over TCP. Effects are read back both from the Simulator object
// and as reply bytes on its control connection.
tavrosim::SimulatorConfig Config() {
  tavrosim::SimulatorConfig config;
  return config;
}

TEST(HeadstageOption, ReadsTheCommandLineForm) {
  struct Case {
    const char* text;
    int slot;
    HeadstageRecord record;
  };
  // Parts left out default to status 0x11, ready 1 and serial 0. The word notready changes status
  // and ready together, to 0x10 and 0, while status= and readyflag= set them one at a time.
  const Case cases[] = {
      {"1:64:ready:0x1234", 1, {2, 0x11, 1, 0x1234}},
      {"2:mcu", 2, {1, 0x11, 1, 0}},
      {"10:mcu3:notready:17", 10, {3, 0x10, 0, 17}},
      {"4:64:status=0x10:readyflag=1", 4, {2, 0x10, 1, 0}},
      {"5:type=4", 5, {4, 0x11, 1, 0}},
      {"6:empty", 6, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto [slot, record] = tavrosim::ParseHeadstageOption(c.text);
    EXPECT_EQ(slot, c.slot) << c.text;
    EXPECT_EQ(record, c.record) << c.text;
  }
  // Slots run from 1 to 10, the serial must fit 16 bits and the status 8 bits; a slot without a
  // type is refused as well.
  for (const char* bad : {"0:64", "11:64", "1", "1:65", "1:64:0x10000", "1:64:status=256", "x:64"}) {
    EXPECT_THROW(tavrosim::ParseHeadstageOption(bad), std::invalid_argument) << bad;
  }
}

TEST(DataFaultText, RefusesWhatItCannotRead) {
  tavrosim::DataFault fault = tavrosim::ParseDataFault("drop:stream=320:from=10:count=5:every=2");
  EXPECT_EQ(fault.stream, 320u);
  // The distance from sample 10 decides: 0 and 4 are multiples of 2 and inside the count, while 1
  // and 5 are not multiples of 2.
  EXPECT_TRUE(fault.Selects(320, 10));
  EXPECT_FALSE(fault.Selects(320, 11));
  EXPECT_TRUE(fault.Selects(320, 14));
  EXPECT_FALSE(fault.Selects(320, 15));
  EXPECT_FALSE(fault.Selects(321, 10));
  for (const char* bad : {"", "explode", "drop stream", "drop colour=1", "oversize value=9", "drop from=-1"}) {
    EXPECT_THROW(tavrosim::ParseDataFault(bad), std::invalid_argument) << bad;
  }
}

TEST(ManagementCommands, ChangeTheSimulatorOrSayWhyNot) {
  std::unique_ptr<tavrosim::Simulator> started = simtest::StartOnFreeAddress(Config(), 121, 160);
  tavrosim::Simulator& sim = *started;
  const std::string address = sim.Address();
  struct Case {
    const char* line;
    const char* reply;  // expected start of the reply
  };
  // The lines run in order on one Simulator, and refused ones must leave earlier settings alone:
  // drop-probability 1.5 fails and 0.25 is still found below. The wait-requests line times out
  // with 0 because no client has connected yet.
  const Case cases[] = {
      {"ping", "ok"},
      {"identity 0xabcd 2", "ok"},
      {"headstage 3 2 0x11 1 0x0102", "ok"},
      {"headstage 4:mcu:notready", "ok"},
      {"fail-next W 5 nonul busy now", "ok"},
      {"payload-length V 69", "ok"},
      {"reply-delay 5", "ok"},
      {"status-byte Z 3", "ok"},
      {"samples panel-analog 64", "ok"},
      {"payload-type headstage 0x62", "ok"},
      {"rate blast 100", "ok"},
      {"data-fault drop stream=5 from=1", "ok"},
      {"drop-probability 0.25 9", "ok"},
      {"discovery-size 1600", "ok"},
      {"", "error"},
      {"frobnicate", "error unknown command"},
      {"identity 0x10000 0", "error"},
      {"headstage 11 2 0 0 0", "error"},
      {"fail-next W 5 maybe", "error"},
      {"samples headstage 745", "error"},
      {"samples sideways 10", "error"},
      {"drop-probability 1.5", "error"},
      {"raw-reply Z 3", "error"},
      {"wait-requests 1 10", "error timed out with 0 requests"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecuteManagementCommand(sim, c.line).rfind(c.reply, 0), 0u) << c.line;
  }
  tavrosim::DataConfig data = sim.Data();
  EXPECT_EQ(data.samplesPerDatagram[1], 64u);
  EXPECT_EQ(data.payloadType[0], 0x62);
  EXPECT_TRUE(data.blast);
  EXPECT_EQ(data.blastBudget, 100u);
  ASSERT_EQ(data.faults.size(), 1u);
  EXPECT_EQ(data.dropProbability, 0.25);
  EXPECT_EQ(data.dropSeed, 9u);
  EXPECT_EQ(sim.Discovery().answerSize, 1600u);

  simtest::Tcp tcp(address);
  tcp.Send({'W', 10});
  // With nonul no zero follows, and the text is the rest of the line, space included: 2 + 8 = 10
  // bytes.
  EXPECT_EQ(tcp.Read(10), simtest::B("50busy now"));
  tcp.Send({'Z'});
  // The digit 3 comes from status-byte; serial and version come from the first identity line,
  // since the second was refused.
  EXPECT_EQ(tcp.Read(13), (simtest::Bytes{'3', '0', 'O', 'K', 0, 6, 0, 0xcd, 0xab, 2, 0, 0, 0}));

  EXPECT_EQ(ExecuteManagementCommand(sim, "reset"), "ok");
  EXPECT_FALSE(sim.Data().blast);
  EXPECT_TRUE(sim.Data().faults.empty());
}

TEST(ManagementServer, ServesLinesOverTcp) {
  std::unique_ptr<tavrosim::Simulator> started = simtest::StartOnFreeAddress(Config(), 121, 160);
  tavrosim::Simulator& sim = *started;
  const std::string address = sim.Address();
  tavrosim::ManagementServer server(sim, address);
  simtest::Tcp device(address);
  device.Send({'X', 3, 0});
  // Waiting for this reply keeps the two requests apart; the Q bytes could otherwise be taken as
  // surplus bytes of the X request.
  ASSERT_EQ(device.Read(5).size(), 5u);
  device.Send({'Q', 'Q'});
  ASSERT_FALSE(device.Read(5).empty());

  simtest::Tcp management(address, tavrosim::kManagementPort);
  management.Send(simtest::B("wait-requests 2 5000\r\nrequests\nstate\n"));
  std::string text;
  // The replies to requests and state both finish with an end line, so reading goes on until the
  // second one. Before the first arrives, find gives npos and npos + 1 wraps to 0, so the outer
  // search covers the whole text and fails too.
  while (text.find("\nend\n", text.find("\nend\n") + 1) == std::string::npos) {
    simtest::Bytes more = management.ReadOnce();
    ASSERT_FALSE(more.empty()) << text;
    text.append(more.begin(), more.end());
  }
  // Codes and payload bytes are printed in hex: 58 is X with payload 03 00, and 51 51 is Q
  // followed by a surplus Q.
  EXPECT_EQ(text.rfind("ok 2\n58 0300\n51 51 refused Request too long\nend\nchannel-set 0000", 0), 0u) << text;
  EXPECT_NE(text.find("\nmonitor-ordinal 3\n"), std::string::npos);
  EXPECT_NE(text.find("\nsent-headstage 0\n"), std::string::npos);
}

}  // namespace
