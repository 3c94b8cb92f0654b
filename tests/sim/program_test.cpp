// The tavro-sim program as test wrappers and users run it: options, the ready line, the JSON
// log, and a clean end on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "raw_client.h"
#include "support/test_network.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// One tavro-sim process with its stdout on a pipe.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), TAVRO_SIM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The next stdout line, or nothing when none comes within the time-out.
  std::optional<std::string> Line(std::chrono::milliseconds timeout = 5s) {
    for (;;) {
      std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Waits up to 5 s for the process to end; its exit status, or -1.
  int Wait() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  void Signal(int signal) { kill(pid_, signal); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Program, ServesUntilSigtermAndLogsJsonLines) {
  // Named after this process, so that two trees running the test at once keep their logs apart.
  const std::string log = testing::TempDir() + "tavro-sim-program-test-" + std::to_string(getpid()) + ".log";
  std::string address;
  std::unique_ptr<Program> sim;
  for (int host = 161; host <= 200 && !sim; ++host) {
    address = tavrotest::TestAddress(10, host);
    sim = std::make_unique<Program>(std::vector<std::string>{
        "--address", address, "--serial", "0x0a0b", "--headstage", "2:64:ready:0x0102", "--fail-next", "W:5:nul:too loud",
        "--log", log});
    std::optional<std::string> ready = sim->Line();
    if (ready != "ready " + address) sim.reset();  // the address was taken: try the next one
  }
  ASSERT_TRUE(sim);

  simtest::Tcp tcp(address);
  tcp.Send({'Z'});
  EXPECT_EQ(tcp.Read(13), (simtest::Bytes{'2', '0', 'O', 'K', 0, 6, 0, 0x0b, 0x0a, 0, 0, 0, 0}));
  tcp.Send({'W', 50});
  EXPECT_EQ(tcp.Read(11), simtest::Cat(simtest::B("50too loud"), {0}));
  tcp.Send({'V'});
  simtest::Bytes inventory = tcp.Read(77);
  ASSERT_EQ(inventory.size(), 77u);
  EXPECT_EQ(simtest::Bytes(inventory.begin() + 14, inventory.begin() + 21), (simtest::Bytes{2, 1, 0, 0, 2, 0x11, 1}));

  simtest::Tcp management(address, 49577);
  management.Send(simtest::B("reset\nping\n"));
  EXPECT_EQ(management.Read(6), simtest::B("ok\nok\n"));
  tcp.Send({'W', 20});  // the fault of the command line is back after a reset
  EXPECT_EQ(tcp.Read(11), simtest::Cat(simtest::B("50too loud"), {0}));

  sim->Signal(SIGTERM);
  EXPECT_EQ(sim->Wait(), 0);
  std::string text = ReadFile(log);
  std::remove(log.c_str());
  EXPECT_NE(text.find("{\"event\":\"request\",\"code\":\"Z\",\"payload\":\"\"}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"event\":\"request\",\"code\":\"W\",\"payload\":\"32\"}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"event\":\"summary\","), std::string::npos) << text;
}

TEST(Program, RefusesBadOptionsAndEndsAfterItsSeconds) {
  for (std::vector<std::string> bad : {std::vector<std::string>{"--frobnicate"}, {"--headstage", "12:64"},
                                       {"--data-fault", "explode"}, {"--samples", "headstage:0"}, {"--seconds"}}) {
    // On an address of the test network: options given as management commands are refused only
    // once the device's sockets are bound.
    std::vector<std::string> arguments{"--address", tavrotest::TestAddress(10, 202)};
    arguments.insert(arguments.end(), bad.begin(), bad.end());
    Program sim(arguments);
    EXPECT_EQ(sim.Wait(), 2) << bad[0];
  }
  Program help({"--help"});
  std::string text;
  while (std::optional<std::string> line = help.Line()) text += *line + "\n";
  EXPECT_EQ(help.Wait(), 0);
  for (const char* option : {"--address", "--bind-any", "--headstage", "--seconds", "--log", "--data-fault",
                             "--rate", "--fail-next", "--discovery-delay"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }

  Program timed({"--address", tavrotest::TestAddress(10, 201), "--seconds", "0", "--management-port", "0"});
  EXPECT_EQ(timed.Line().value_or("").rfind("ready", 0), 0u);
  EXPECT_EQ(timed.Wait(), 0);
}

}  // namespace
