// tavro monitor against simulators: its JSON snapshot, and the live view in a terminal (a
// detached tmux session whose pane is read back), whose rows are there and whose values follow
// the simulator's data.
//   .60.11 of the test network  a 64-channel headstage in slot 1, nothing lost
//   .60.12  the same, sending nothing on stream 322 (Headstage1/ai2)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_network.h"
#include "tool_process.h"

namespace tavrotooltest {
namespace {

const std::string kSteady = tavrotest::TestAddress(60, 11);
const std::string kOneSilent = tavrotest::TestAddress(60, 12);
// The simulator's samples run through the whole 16-bit range evenly: RMS 32768 / sqrt(3).
constexpr double kSawtoothRms = 18918.6;

TEST(ToolMonitor, OnceJsonGivesOneSnapshotOfEveryChannel) {
  ToolRun run = RunTool({"monitor", kOneSilent, "Headstage1/ai1-3", "PanelDigitalIO/port1", "--once", "--json", "--period", "0.5"});
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json snapshot = nlohmann::json::parse(run.out);
  EXPECT_GT(snapshot["datagrams_received"].get<int>(), 0);
  const nlohmann::json& channels = snapshot["channels"];
  ASSERT_EQ(channels.size(), 4u);
  EXPECT_EQ(channels[0]["name"], "Headstage1/ai1");
  EXPECT_EQ(channels[3]["name"], "PanelDigitalIO/port1");
  for (int c : {0, 2}) {
    EXPECT_EQ(channels[c]["state"], "ok") << c;
    EXPECT_NEAR(channels[c]["rms"].get<double>(), kSawtoothRms, 0.05 * kSawtoothRms) << c;
    EXPECT_NEAR(channels[c]["samples_per_second"].get<double>(), 25000, 10000) << c;
  }
  EXPECT_EQ(channels[1]["state"], "silent") << "stream 322 sends nothing";
  EXPECT_EQ(channels[1]["rms"], nullptr);
}

TEST(ToolMonitor, RefusesJsonWithoutOnceAndChannelsItCannotOpen) {
  ToolRun json = RunTool({"monitor", kSteady, "Headstage1/ai1", "--json"});
  EXPECT_EQ(json.status, 2);
  EXPECT_TRUE(Contains(json.err, "--json needs --once")) << json.err;
  ToolRun missing = RunTool({"monitor", kSteady, "Headstage5/ai1", "--once"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.err, "no headstage in slot 5")) << missing.err;
}

// A detached tmux session on a server of this test's own, removed again at the end.
class TmuxSession {
 public:
  explicit TmuxSession(const std::string& command) : socket_("tavro-monitor-test-" + std::to_string(getpid())) {
    Run("new-session -d -s monitor -x 160 -y 30 '" + command + "'");
  }
  ~TmuxSession() { Run("kill-server 2>/dev/null"); }
  std::string Capture() {
    std::string text;
    if (FILE* pipe = popen(("tmux -L " + socket_ + " capture-pane -p -t monitor").c_str(), "r")) {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
      pclose(pipe);
    }
    return text;
  }
  void Keys(const std::string& keys) { Run("send-keys -t monitor " + keys); }
  bool Alive() { return Run("has-session -t monitor 2>/dev/null") == 0; }

 private:
  int Run(const std::string& arguments) { return std::system(("tmux -L " + socket_ + " " + arguments).c_str()); }
  std::string socket_;
};

std::uint64_t DatagramsShown(const std::string& screen) {
  std::smatch m;
  return std::regex_search(screen, m, std::regex(R"(datagrams: (\d+) received)")) ? std::stoull(m[1]) : 0;
}

TEST(ToolMonitor, TheLiveViewShowsEveryChannelFollowsTheDataAndLeavesOnQ) {
  TmuxSession session(std::string(TAVRO_TOOL) + " monitor " + kSteady + " Headstage1/ai1-8");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string first = session.Capture();
  for (int c = 1; c <= 8; ++c) {
    EXPECT_TRUE(std::regex_search(first, std::regex("Headstage1/ai" + std::to_string(c) + " +1[89][0-9]{3} +-3[0-9]{4} +3[0-9]{4} .* ok")))
        << "channel " << c << " in:\n" << first;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const std::string second = session.Capture();
  EXPECT_GT(DatagramsShown(second), DatagramsShown(first)) << first << "\n---\n" << second;
  EXPECT_NE(first, second) << "the last samples change with the data";

  session.Keys("q");
  bool left = false;
  for (int i = 0; i < 50 && !(left = !session.Alive()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(left) << "q leaves the monitor\n" << session.Capture();
}

}  // namespace
}  // namespace tavrotooltest
