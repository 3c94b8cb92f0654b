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
#include <sstream>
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

TEST(ToolMonitor, JsonWithoutOnceWritesALinePerRefreshUntilStopped) {
  // Ctrl-C, SIGTERM: either ends it in order, also in the middle of a long period.
  for (int signal : {SIGINT, SIGTERM}) {
    ToolRun run = RunTool({"monitor", kSteady, "Headstage1/ai1-2", "--json", "--period", "0.2"}, RunOptions{1100, signal});
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      nlohmann::json snapshot = nlohmann::json::parse(line);
      EXPECT_EQ(snapshot["channels"].size(), 2u) << line;
    }
    EXPECT_GE(count, 3) << run.out;
    EXPECT_LE(count, 6) << run.out;
  }
}

TEST(ToolMonitor, ALongPeriodStillLeavesAtOnceOnAStopRequest) {
  for (int signal : {SIGINT, SIGTERM}) {
    const auto start = std::chrono::steady_clock::now();
    ToolRun run = RunTool({"monitor", kSteady, "Headstage1/ai1", "--period", "50000"}, RunOptions{500, signal});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "signal " << signal;
  }
}

TEST(ToolMonitor, RefusesChannelsItCannotOpen) {
  ToolRun missing = RunTool({"monitor", kSteady, "Headstage5/ai1", "--once"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.err, "no headstage in slot 5")) << missing.err;
}

// A detached tmux session on a server of this test's own, removed again at the end.
class TmuxSession {
 public:
  TmuxSession(const std::string& command, int columns, int rows) : socket_("tavro-monitor-test-" + std::to_string(getpid())) {
    Run("new-session -d -s monitor -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " '" + command + "'");
  }
  ~TmuxSession() { Run("kill-server 2>/dev/null"); }
  // The screen, a line per row; `joined`: rows that a wrapped line continues are joined to it.
  std::string Capture(bool joined = false) { return Output(std::string("capture-pane -p") + (joined ? " -J" : "") + " -t monitor"); }
  // Lines that scrolled off the top of the pane so far.
  int History() { return std::atoi(Output("display-message -p -t monitor '#{history_size}'").c_str()); }
  void Resize(int columns, int rows) {
    Run("resize-window -t monitor -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  void Keys(const std::string& keys) { Run("send-keys -t monitor " + keys); }
  bool Alive() { return Run("has-session -t monitor 2>/dev/null") == 0; }
  bool LeavesWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Alive() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !Alive();
  }

 private:
  int Run(const std::string& arguments) { return std::system(("tmux -L " + socket_ + " " + arguments).c_str()); }
  std::string Output(const std::string& arguments) {
    std::string text;
    if (FILE* pipe = popen(("tmux -L " + socket_ + " " + arguments).c_str(), "r")) {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
      pclose(pipe);
    }
    return text;
  }
  std::string socket_;
};

// The screen's lines without their trailing blanks.
std::vector<std::string> Lines(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  return lines;
}

std::uint64_t DatagramsShown(const std::string& screen) {
  std::smatch m;
  return std::regex_search(screen, m, std::regex(R"(datagrams: (\d+) received)")) ? std::stoull(m[1]) : 0;
}

TEST(ToolMonitor, TheLiveViewShowsEveryChannelFollowsTheDataAndLeavesOnQ) {
  TmuxSession session(std::string(TAVRO_TOOL) + " monitor " + kSteady + " Headstage1/ai1-8", 160, 30);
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
  EXPECT_TRUE(session.LeavesWithin(std::chrono::seconds(5))) << "q leaves the monitor\n" << session.Capture();
}

TEST(ToolMonitor, SixtyFourChannelsInASmallTerminalFitItPageByPageAndAfterAResize) {
  TmuxSession session(std::string(TAVRO_TOOL) + " monitor " + kSteady + " Headstage1/ai1-64 --period 0.1", 100, 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int history = session.History();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_EQ(session.History(), history) << "a refresh never scrolls the terminal:\n" << session.Capture();
  std::vector<std::string> screen = Lines(session.Capture());
  ASSERT_GE(screen.size(), 4u) << session.Capture();
  EXPECT_TRUE(Contains(screen[0], "datagrams: ") && Contains(screen[0], " lost")) << screen[0];
  EXPECT_TRUE(Contains(screen[1], "page 1/4, channels 1-17 of 64: n next, p back")) << screen[1];
  EXPECT_EQ(screen[3].rfind("Headstage1/ai1 ", 0), 0u) << screen[3];

  session.Keys("n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  screen = Lines(session.Capture());
  EXPECT_TRUE(Contains(screen.at(1), "page 2/4, channels 18-34 of 64")) << screen.at(1);
  EXPECT_EQ(screen.at(3).rfind("Headstage1/ai18 ", 0), 0u) << screen.at(3);

  // Narrower: the frame is re-laid to fit, no line wraps and the keys are still there. (The
  // terminal itself moves what it had into its history as it narrows; the frames after do not.)
  session.Resize(60, 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int narrowed = session.History();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // A wrapped line shows as two in the plain capture and as one in the joined capture. The
  // monitor may redraw between the two captures, so a pair is taken again until one frame fills both.
  std::string narrow, joined;
  for (int attempt = 0; attempt < 5 && (attempt == 0 || Lines(narrow) != Lines(joined)); ++attempt) {
    narrow = session.Capture();
    joined = session.Capture(true);
  }
  EXPECT_EQ(Lines(narrow), Lines(joined)) << "a line wrapped:\n" << narrow;
  for (const std::string& line : Lines(narrow)) EXPECT_LT(line.size(), 60u) << line;
  EXPECT_TRUE(Contains(Lines(narrow).at(0), "datagrams: ")) << narrow;
  EXPECT_TRUE(Contains(Lines(narrow).at(1), "page 2/4, channels 18-34 of 64: n next, p back")) << narrow;
  EXPECT_EQ(session.History(), narrowed) << narrow;

  session.Keys("q");
  EXPECT_TRUE(session.LeavesWithin(std::chrono::seconds(5))) << session.Capture();
}

TEST(ToolMonitor, QLeavesAtOnceAlsoInTheMiddleOfALongPeriod) {
  TmuxSession session(std::string(TAVRO_TOOL) + " monitor " + kSteady + " Headstage1/ai1 --period 50000", 100, 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  session.Keys("q");
  EXPECT_TRUE(session.LeavesWithin(std::chrono::seconds(5))) << session.Capture();
}

}  // namespace
}  // namespace tavrotooltest
