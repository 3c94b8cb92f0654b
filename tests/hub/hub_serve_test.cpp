// `tavro serve` as a process against simulated devices, read by subscriptions in this program
// and by consumer processes (hub-probe), over real sockets.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "hub/curve_keys.h"
#include "hub/hub_subscription.h"
#include "sample_check.h"
#include "support/test_network.h"
#include "tavro/acquisition.h"
#include "tavro/device.h"
#include "tavro/error.h"

namespace tavrohubtest {
namespace {

using namespace std::chrono_literals;
using tavro::hub::HubSubscription;
using tavro::hub::Kind;
using tavro::hub::RowsMessage;

// The port is fixed, so the address alone keeps hubs apart: each test below that starts one passes
// its own last number, 1 to 7, with 91.
std::string Endpoint(int c, int d) { return "tcp://" + tavrotest::TestAddress(c, d) + ":49580"; }

// `tavro serve DEVICE ARGUMENTS... --bind ENDPOINT`, serving once it said so.
std::unique_ptr<ChildProcess> Serve(const std::string& device, const std::string& endpoint,
                                    std::vector<std::string> arguments) {
  // The words go in front and the bind option behind, so {"Headstage1/ai1-4"} becomes serve DEVICE
  // Headstage1/ai1-4 --bind ENDPOINT.
  arguments.insert(arguments.begin(), {"serve", device});
  arguments.insert(arguments.end(), {"--bind", endpoint});
  auto serve = std::make_unique<ChildProcess>(TAVRO_TOOL, arguments);
  // The line with "security:" is taken as the sign that the hub serves. The check is not a fatal
  // one, as gtest allows those only in functions that return void: after a failed start the caller
  // still gets the process and goes on.
  EXPECT_TRUE(serve->WaitFor("security:", 15s)) << serve->output();
  return serve;
}

// What a subscription handed on, kept per group.
struct Collected : HubSubscription::Handler {
  // rows, wrong and filled add up over the messages; the other fields are replaced by each message
  // and so tell the state at the newest one.
  struct Group {
    std::uint64_t rows = 0;
    std::uint64_t wrong = 0;
    std::vector<tavro::hub::StreamEntry> lastStreams;
    std::uint64_t deviceLoss = 0;
    std::vector<tavro::hub::FilledEntry> filled;
    std::vector<std::uint16_t> streamIds;
    unsigned firstColumn = 0, columns = 0;
  };
  // Keyed by topic, such as "headstage/0001". Until looks its names up with operator[], which
  // makes an entry with 0 rows for a named group that sent nothing, so a loop over the groups
  // meets it instead of passing over it.
  std::map<std::string, Group> groups;
  std::vector<tavro::hub::MissedRows> missed;

  void OnRows(const RowsMessage& m, unsigned group, std::int64_t) override {
    Group& g = groups[tavro::hub::GroupTopic(m.header.kind, group)];
    g.rows += m.header.rows;
    g.wrong += WrongSamples(m);
    g.lastStreams = m.streams;
    g.deviceLoss = m.header.deviceLoss;
    // A range that goes on from the last one (across messages) is one range.
    for (const tavro::hub::FilledEntry& f : m.filled) {
      // Only the newest range can grow. With 744 rows a message, a loss of rows 74400 to 75887 may
      // come as {74400, 744} and {75144, 744}; as 74400 + 744 = 75144 they become {74400, 1488}.
      // The cause is not compared: the joined range keeps that of its first part.
      tavro::hub::FilledEntry* last = g.filled.empty() ? nullptr : &g.filled.back();
      if (last && last->stream == f.stream && last->firstRow + last->rows == f.firstRow) {
        last->rows += f.rows;
      } else {
        g.filled.push_back(f);
      }
    }
    g.firstColumn = m.header.firstColumn;
    g.columns = m.header.columns;
    g.streamIds.clear();
    for (const auto& s : m.streams) g.streamIds.push_back(s.id);
  }
  void OnMissed(const tavro::hub::MissedRows& m) override { missed.push_back(m); }

  // Receives until every group named has `rows` rows, or `timeout` passed.
  void Until(HubSubscription& subscription, const std::vector<std::string>& names, std::uint64_t rows,
             std::chrono::milliseconds timeout) {
    // Running out of time is not reported here, so callers must check the rows themselves. The
    // counts run on from earlier calls, and a group may end with more than `rows`, since messages
    // are counted whole.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto done = [&] {
      for (const std::string& n : names) {
        if (groups[n].rows < rows) return false;
      }
      return true;
    };
    while (!done() && std::chrono::steady_clock::now() < deadline) subscription.Receive(50ms, *this);
  }
};

// Asks for the second of two headstage groups and both panel kinds, so that a wrong group, column
// offset or panel input order would show in the samples or in the header fields.
TEST(HubServe, HandsAConsumerTheGroupsItAsksForEverySampleAsTheDeviceSentIt) {
  auto serve = Serve(tavrotest::TestAddress(90, 1), Endpoint(91, 1),
                     {"Headstage1/ai1-64", "PanelDigitalIO/port1-6", "PanelAnalogInput", "--rate", "10000"});
  HubSubscription subscription(Endpoint(91, 1), std::nullopt);
  const tavro::hub::HubDescription& d = subscription.description();
  EXPECT_EQ(d.deviceSerial, "abcd");
  // Fatal, because the lines below index kinds up to 2.
  ASSERT_EQ(d.kinds.size(), 3u);
  // 64 channels in groups of 32 make two topics: columns 0 to 31 are group 0, columns 32 to 63 are
  // group 1.
  EXPECT_EQ(d.kinds[0].topics.size(), 2u);
  EXPECT_EQ(d.kinds[0].channels[33], "Headstage1/ai34");
  // The rate is a fraction, so it is compared by multiplying out, without the rounding a division
  // could bring.
  EXPECT_EQ(d.kinds[2].rateNumerator, 10000u * d.kinds[2].rateDenominator) << "the panel's exact rate";
  EXPECT_TRUE(std::any_of(d.modules.begin(), d.modules.end(), [](const auto& m) { return m.name == "Headstage1"; }));
  subscription.Subscribe(Kind::Headstage, 1);
  subscription.Subscribe(Kind::PanelDigitalIO, 0);
  subscription.Subscribe(Kind::PanelAnalogInput, 0);
  Collected c;
  // At 10000 rows a second the panel's analog input needs about 2 s for 20000 rows, well within
  // the 10 s.
  c.Until(subscription, {"headstage/0001", "panel-digital-io/0000", "panel-analog-input/0000"}, 20000, 10s);
  // This holds only as long as "headstage/0000" is not among the names given to Until, which would
  // make the entry itself.
  EXPECT_EQ(c.groups.count("headstage/0000"), 0u) << "a group nobody asked for";
  for (const auto& [name, g] : c.groups) {
    EXPECT_GE(g.rows, 20000u) << name;
    EXPECT_EQ(g.wrong, 0u) << name;
  }
  EXPECT_EQ(c.groups["headstage/0001"].firstColumn, 32u);
  EXPECT_EQ(c.groups["headstage/0001"].streamIds.front(), d.kinds[0].streams[32].id) << "Headstage1/ai33";
  EXPECT_EQ(c.groups["panel-digital-io/0000"].columns, 6u);
  EXPECT_EQ(c.groups["panel-analog-input/0000"].columns, 32u);
  EXPECT_TRUE(c.missed.empty());
  serve->Signal(SIGTERM);
  EXPECT_EQ(serve->Wait(10s), 0) << serve->output();
}

TEST(HubServe, PassesTheDevicesLossOnWithItsCounts) {
  // The simulator at .90.2 drops datagrams 100 and 101 of stream 320 and 101 of stream 6432.
  auto serve = Serve(tavrotest::TestAddress(90, 2), Endpoint(91, 2), {"Headstage1/ai1-2", "PanelDigitalIO/port1"});
  HubSubscription subscription(Endpoint(91, 2), std::nullopt);
  subscription.Subscribe(Kind::Headstage, 0);
  subscription.Subscribe(Kind::PanelDigitalIO, 0);
  Collected c;
  // The last lost datagram ends before row 102 × 744 = 75888. 110 × 744 = 81840 rows, counted from
  // wherever the subscription joined, reach past that in any case.
  c.Until(subscription, {"headstage/0000", "panel-digital-io/0000"}, 110 * 744, 15s);
  // A subscription that starts at row 74400 or later would miss the start of the loss, and the
  // counts of filled rows below would not hold.
  ASSERT_LT(*subscription.startRow(Kind::Headstage), 100u * 744) << "joined after the loss";
  const Collected::Group& headstage = c.groups["headstage/0000"];
  const Collected::Group& digital = c.groups["panel-digital-io/0000"];
  ASSERT_EQ(headstage.lastStreams.size(), 2u);
  EXPECT_EQ(headstage.lastStreams[0].datagramsLost, 2u);
  EXPECT_EQ(headstage.lastStreams[1].datagramsLost, 0u);
  // The loss is counted per kind: 2 + 0 over the two headstage streams here, and 1 for the digital
  // ports below, not 3 in both.
  EXPECT_EQ(headstage.deviceLoss, 2u);
  EXPECT_EQ(digital.lastStreams.at(0).datagramsLost, 1u);
  EXPECT_EQ(digital.deviceLoss, 1u);
  // The two lost datagrams follow each other, so they are one range from row 74400 with 1488 rows.
  // The leading 0 is the stream's place in the message, not its id 320.
  EXPECT_EQ(headstage.filled, (std::vector<tavro::hub::FilledEntry>{{0, tavro::hub::FillCause::DeviceLoss, 100 * 744, 2 * 744}}));
  EXPECT_EQ(digital.filled, (std::vector<tavro::hub::FilledEntry>{{0, tavro::hub::FillCause::DeviceLoss, 101 * 744, 744}}));
  EXPECT_EQ(headstage.wrong + digital.wrong, 0u) << "the filled rows hold zeros, the others the device's samples";
  EXPECT_TRUE(c.missed.empty());
}

// Covers two ends of a hub: one stopped by SIGTERM, which tells its consumers, and one killed,
// which cannot. Between them a new hub takes over the same endpoint.
TEST(HubServe, TheHubsEndEndsReadsAndAHubStartedAgainIsANewSession) {
  const std::string endpoint = Endpoint(91, 3);
  auto serve = Serve(tavrotest::TestAddress(90, 3), endpoint, {"Headstage1/ai1-4"});
  std::uint64_t firstSession = 0;
  {
    HubSubscription subscription(endpoint, std::nullopt);
    firstSession = subscription.description().session;
    subscription.Subscribe(Kind::Headstage, 0);
    Collected c;
    // Rows must be flowing before the signal, so that the end is seen by a subscription in the
    // middle of its reading.
    c.Until(subscription, {"headstage/0000"}, 744, 5s);
    serve->Signal(SIGTERM);
    const auto stopped = std::chrono::steady_clock::now();
    try {
      // The exception is the way out of this loop. An error other than DeviceLost is not caught
      // here and fails the test.
      for (;;) subscription.Receive(50ms, c);
    } catch (const tavro::DeviceLost& e) {
      EXPECT_NE(std::string(e.what()).find("ended"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
    // The first hub must have exited before the next one starts: the assignment to `serve` below
    // launches the new process before it destroys the old object, and both bind the same endpoint.
    EXPECT_EQ(serve->Wait(10s), 0);
    EXPECT_NE(serve->output().find("stopped serving"), std::string::npos) << serve->output();
  }
  serve = Serve(tavrotest::TestAddress(90, 3), endpoint, {"Headstage1/ai1-4"});
  HubSubscription subscription(endpoint, std::nullopt);
  EXPECT_NE(subscription.description().session, firstSession);
  subscription.Subscribe(Kind::Headstage, 0);
  Collected c;
  c.Until(subscription, {"headstage/0000"}, 744, 5s);
  EXPECT_GE(c.groups["headstage/0000"].rows, 744u);
  // A hub that dies without a word is found silent.
  serve->Signal(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        while (std::chrono::steady_clock::now() - killed < 20s) subscription.Receive(50ms, c);
      },
      tavro::DeviceLost);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
}

// Two consumers get key pairs but only "lab" is listed with the hub. It must receive rows, while
// "other" and a consumer without keys must fail to connect.
TEST(HubServe, WithKeysOnlyListedConsumersGetAnything) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time apart; the removal clears what an earlier run with
  // the same id left.
  const fs::path dir = fs::temp_directory_path() / ("tavro-hub-keys-" + std::to_string(getpid()));
  fs::remove_all(dir);
  tavro::hub::WriteKeyPair((dir / "lab").string(), "client");
  tavro::hub::WriteKeyPair((dir / "other").string(), "client");
  fs::create_directories(dir / "hub" / "clients");
  // A consumer is listed by a copy of its public key in the hub's clients directory. The hub's own
  // pair is not there yet: it is made when the hub starts.
  fs::copy_file(dir / "lab" / "client.public", dir / "hub" / "clients" / "lab.public");
  auto serve = Serve(tavrotest::TestAddress(90, 4), Endpoint(91, 4), {"Headstage1/ai1-4", "--keys", (dir / "hub").string()});
  EXPECT_NE(serve->output().find("security: CURVE keys in"), std::string::npos) << serve->output();
  EXPECT_NE(serve->output().find("made the hub's key pair"), std::string::npos);
  // Has to come after Serve, since hub.public does not exist before. "other" gets it too, so that
  // its refusal can only come from not being listed.
  for (const char* consumer : {"lab", "other"}) fs::copy_file(dir / "hub" / "hub.public", dir / consumer / "hub.public");
  // The mask keeps the group's and others' bits, and none may be set: the secret key is for its
  // owner alone.
  EXPECT_EQ(fs::status(dir / "hub" / "hub.secret").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  HubSubscription listed(Endpoint(91, 4), tavro::hub::LoadConsumerKeys((dir / "lab").string()));
  listed.Subscribe(Kind::Headstage, 0);
  Collected c;
  c.Until(listed, {"headstage/0000"}, 744, 5s);
  EXPECT_GE(c.groups["headstage/0000"].rows, 744u);
  EXPECT_EQ(c.groups["headstage/0000"].wrong, 0u);

  // The short timeout keeps the expected failures from holding up the test.
  EXPECT_THROW(HubSubscription(Endpoint(91, 4), std::nullopt, 1500ms), tavro::Error) << "no keys";
  EXPECT_THROW(HubSubscription(Endpoint(91, 4), tavro::hub::LoadConsumerKeys((dir / "other").string()), 1500ms),
               tavro::Error)
      << "a key the hub does not list";
  serve->Signal(SIGINT);
  EXPECT_EQ(serve->Wait(10s), 0);
  // The closing output tells of the refusals, so it is read after the process has ended.
  EXPECT_NE(serve->output().find(" refused)"), std::string::npos) << serve->output();
  fs::remove_all(dir);
}

TEST(HubServe, RefusesNonLoopbackAddressesWithoutKeysOrOpen) {
  const struct {
    std::vector<std::string> arguments;
    const char* text;
  } cases[] = {
      {{"--bind", "tcp://10.1.2.3:49580"}, "--bind tcp://10.1.2.3:49580 is not a loopback address: give --keys DIR"},
      {{"--bind", "tcp://*:49580"}, "is not a loopback address"},
      {{"--keys", "/nonexistent", "--open"}, "either with keys or open"},
      {{"--bind", "127.0.0.1:49580"}, "must start with tcp://"},
      {{"--queue", "0"}, "--queue needs a decimal number greater than 0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"serve", "192.0.2.1", "Headstage1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess serve(TAVRO_TOOL, arguments);
    EXPECT_EQ(serve.Wait(10s), 2) << c.text;
    EXPECT_NE(serve.output().find(c.text), std::string::npos) << serve.output();
  }
}

// Two consumer processes `program ARGUMENTS...` of one hub, one of them stopped (SIGSTOP) for 4 s
// after 1.5 s and then let go on; the result each printed: the running one's, then the stopped one's.
std::pair<nlohmann::json, nlohmann::json> OneOfTwoStopped(const char* program, const std::vector<std::string>& arguments) {
  ChildProcess running(program, arguments), stopped(program, arguments);
  // Both processes count their seconds from about when they say "ready". With 9 s to read, the
  // stop covers about 1.5 s to 5.5 s and leaves some 3.5 s to catch up.
  EXPECT_TRUE(running.WaitFor("ready", 10s)) << running.output();
  EXPECT_TRUE(stopped.WaitFor("ready", 10s)) << stopped.output();
  std::this_thread::sleep_for(1500ms);
  stopped.Signal(SIGSTOP);
  std::this_thread::sleep_for(4s);
  stopped.Signal(SIGCONT);
  EXPECT_EQ(running.Wait(30s), 0) << running.output();
  EXPECT_EQ(stopped.Wait(30s), 0) << stopped.output();
  // Takes what follows "result ", 7 characters, as JSON. If a process printed no result, its whole
  // output becomes the "failure", so the callers' checks for an empty failure show it.
  auto result = [](ChildProcess& p) {
    const std::string out = p.output();
    const std::size_t at = out.find("result ");
    return at == std::string::npos ? nlohmann::json{{"failure", out}} : nlohmann::json::parse(out.substr(at + 7));
  };
  return {result(running), result(stopped)};
}

// Two consumer processes of 640 channels; one is stopped for 4 s. The other loses nothing; the
// stopped one loses rows, and everything it got and missed adds up to its rows without a gap.
TEST(HubServe, AConsumerStoppedLosesOnlyItsOwnRows) {
  const std::string endpoint = Endpoint(91, 5);
  // A queue of 0.2 s is far shorter than the 4 s stop, so the hub cannot hold the rows back for
  // the stopped consumer.
  auto serve = Serve(tavrotest::TestAddress(90, 5), endpoint, {"Headstage1", "--queue", "0.2"});
  std::vector<std::string> arguments{endpoint, "9"};
  // Kind 0 is the headstages; 20 groups of 32 columns make the 640 channels.
  for (int group = 0; group < 20; ++group) arguments.insert(arguments.end(), {"0", std::to_string(group)});
  const auto [a, b] = OneOfTwoStopped(TAVRO_HUB_PROBE, arguments);
  EXPECT_EQ(a["failure"], "") << a;
  EXPECT_EQ(b["failure"], "") << b;
  EXPECT_EQ(a["wrong"], 0) << a;
  EXPECT_EQ(b["wrong"], 0) << b;
  EXPECT_TRUE(a["missed"].empty()) << a["missed"];
  ASSERT_FALSE(b["missed"].empty());
  std::map<std::string, std::uint64_t> missed;
  // A topic may be missed in several ranges, so they are summed; a topic without any counts as 0
  // below.
  for (const auto& m : b["missed"]) missed[m["topic"]] += m["rows"].get<std::uint64_t>();
  for (const auto& [topic, rows] : a["rows"].items()) {
    // At 25000 rows a second 9 s bring about 225000 rows; 175000 are asked for, which leaves room
    // for a slow start.
    EXPECT_GE(rows.get<std::uint64_t>(), 7 * 25000u) << topic << ": the hub kept up with the running consumer";
    const std::uint64_t got = b["rows"][topic], lost = missed[topic];
    // The 4 s stop spans about 100000 rows. Half of that is asked for, as buffers on the way may
    // still hand over some of them.
    EXPECT_GE(lost, 2 * 25000u) << topic;
    // Both read for the same 9 s: what the stopped one got and missed spans what the other got,
    // give or take the messages of one start and one end.
    EXPECT_NEAR(static_cast<double>(got + lost), rows.get<double>(), 4 * 744.0) << topic;
  }
}

// The same through the public SDK, as programs read a hub: a consumer process stopped for 4 s
// beside one that runs. The running one has no overrun; the stopped one's zeros are exactly where
// its overrun ranges say (hub-reader checks every sample of every block against them).
TEST(HubServe, ThroughTheSdkAStoppedConsumersZerosAreExactlyItsOverrun) {
  const std::string endpoint = Endpoint(91, 6);
  auto serve = Serve(tavrotest::TestAddress(90, 5), endpoint, {"Headstage1", "--queue", "0.2"});
  const auto [a, b] = OneOfTwoStopped(TAVRO_HUB_READER, {endpoint, "9", "Headstage1"});
  EXPECT_EQ(a["failure"], "") << a;
  EXPECT_EQ(b["failure"], "") << b;
  // The running reader may lag behind in checking, but its acquisition must not have dropped a
  // row.
  EXPECT_EQ(a["overrun_rows"], 0) << a;
#if TAVRO_HUB_FULL_SPEED
  // Under a sanitizer the hub and the reader run too slowly for 640 channels in real time.
  EXPECT_GE(a["received"].get<std::uint64_t>(), 7 * 25000u) << "the hub kept up with the running consumer: " << a;
#endif
  EXPECT_GE(b["overrun_rows"].get<std::uint64_t>(), 2 * 25000u) << b;
  EXPECT_FALSE(b["overruns"].empty());
  EXPECT_EQ(a["wrong"], 0) << "every row the simulator's";
  // The reader expects zeros inside the ranges and the simulator's samples outside, so a range too
  // long, too short or shifted would count as wrong.
  EXPECT_EQ(b["wrong"], 0) << "zeros exactly where the overrun ranges say, the simulator's samples elsewhere";
}

TEST(HubServe, ThroughTheSdkTheDevicesLossComesWithItsCountsAndTheHubsEndIsDeviceLost) {
  // The simulator at .90.2 drops datagrams 100 and 101 of stream 320 (Headstage1/ai1).
  const std::string endpoint = Endpoint(91, 7);
  auto serve = Serve(tavrotest::TestAddress(90, 2), endpoint, {"Headstage1/ai1-2", "PanelDigitalIO/port1"});
  tavro::Device device = tavro::Device::Open(endpoint);
  EXPECT_EQ(device.Serial(), "abcd");
  EXPECT_EQ(device.Hub(), endpoint);
  // Opened through the hub, the device still names its own address, not the hub's.
  EXPECT_EQ(device.DeviceHost(), tavrotest::TestAddress(90, 2));
  tavro::Acquisition acquisition(device, {"Headstage1/ai1-2"});
  acquisition.Start();
  // Room for one read: 744 rows of 2 columns.
  std::vector<std::int16_t> samples(2 * 744);
  std::vector<tavro::FilledRange> filled;
  std::optional<std::uint32_t> firstTimestamp;
  std::uint64_t rows = 0;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // Adding the time stamp of row 0 turns the rows read into device time, so the loop stops once it
  // is past datagram 109, wherever the acquisition joined.
  while (rows + firstTimestamp.value_or(0) < 110 * 744 && std::chrono::steady_clock::now() < deadline) {
    const tavro::Block block = acquisition.Read(std::span(samples), 744, 1s);
    // The device time of the acquisition's row 0, taken from the first block that has rows: a
    // block starting at row 744 with time stamp 8184 gives 7440.
    if (!firstTimestamp && block.rows > 0) firstTimestamp = block.timestamp - static_cast<std::uint32_t>(block.firstRow);
    rows += block.rows;
    for (const tavro::FilledRange& f : block.filled) {
      if (!filled.empty() && filled.back().stream == f.stream && filled.back().firstRow + filled.back().rows == f.firstRow) {
        filled.back().rows += f.rows;
      } else {
        filled.push_back(f);
      }
    }
  }
  ASSERT_TRUE(firstTimestamp);
  ASSERT_LT(*firstTimestamp, 100u * 744) << "joined after the loss";
  EXPECT_EQ(acquisition.Status(0).datagramsLost, 2u);
  EXPECT_EQ(acquisition.Status(1).datagramsLost, 0u);
  EXPECT_EQ(acquisition.DatagramsLost(), 2u);
  // Ranges count from the acquisition's row 0, so its device time is taken off: with 7440 the loss
  // starts at row 74400 - 7440 = 66960. Its length stays 1488.
  EXPECT_EQ(filled, (std::vector<tavro::FilledRange>{{0, 320, 100 * 744 - *firstTimestamp, 2 * 744}}));
  // Rows the device lost are reported as filled and must not count as overrun as well.
  EXPECT_EQ(acquisition.RowsOverrun(), 0u);

  serve->Signal(SIGTERM);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        while (std::chrono::steady_clock::now() - ended < 20s) acquisition.Read(std::span(samples), 744, 1s);
      },
      tavro::DeviceLost);
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 10s);
}

}  // namespace
}  // namespace tavrohubtest
