// The tavro tool against the machine's limit, in one run: `tavro record` of 64 headstage streams
// (a process of its own, as a user runs it) and a bare recvmmsg loop on the same socket setup
// (bare_receiver.h) each receive 1500-byte datagrams from the stand-in device sender (several
// threads, sendmmsg), whose offered rate is measured and reported beside the delivered one. A
// tavro-sim answers the control protocol and sends nothing itself (a drop fault withholds its
// data); the stand-in sender sends from the device's own address and port, so the tool sees one
// device. The two receivers take turns at every step of the search.
//
// Reported: for each receiver the highest rate taken with zero loss (a bisection; a step counts
// only when the sender kept up, and no ratio is given when the sender bounded the search), and
// the tool's rate as a fraction of the bare loop's.
//   tool_record_bench --tool PATH [--address A] [--seconds S] [--repeats N] [--start-rate R]
//                     [--out DIR] [--sender-cpus LIST] [--receiver-cpus LIST]
// S is the recording's length in device time (25000 rows per second and channel). The tool writes
// to DIR (default /dev/shm, so that the disk is not what is measured).
// bench/run-tool-record-bench starts the simulator and pins the sender apart from the receivers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bare_loop_run.h"
#include "cpu_pinning.h"
#include "simulator_destination.h"
#include "standin_sender.h"
#include "zero_loss_search.h"

extern char** environ;

namespace {

using tavrobench::Outcome;
using tavrobench::SendPlan;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kStreams = 64;
constexpr std::uint32_t kFirstStream = 320;  // Headstage1/ai1..ai64 are streams 320 to 383
constexpr std::uint32_t kSamplesPerDatagram = (1500 - 12) / 2;

struct Options {
  std::string tool;
  std::string address = "127.0.30.6";
  double seconds = 60;
  int repeats = 3;
  double startRate = 20000;
  std::string out = "/dev/shm";
  std::vector<int> senderCpus;
  std::vector<int> receiverCpus;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tool_record_bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--tool") o.tool = value();
    else if (a == "--address") o.address = value();
    else if (a == "--seconds") o.seconds = std::atof(value().c_str());
    else if (a == "--repeats") o.repeats = std::atoi(value().c_str());
    else if (a == "--start-rate") o.startRate = std::atof(value().c_str());
    else if (a == "--out") o.out = value();
    else if (a == "--sender-cpus") o.senderCpus = tavrobench::ParseCpuList(value());
    else if (a == "--receiver-cpus") o.receiverCpus = tavrobench::ParseCpuList(value());
    else {
      std::fprintf(stderr, "usage: tool_record_bench --tool PATH [--address A] [--seconds S] [--repeats N] [--start-rate R] "
                           "[--out DIR] [--sender-cpus LIST] [--receiver-cpus LIST]\n");
      std::exit(2);
    }
  }
  if (o.tool.empty()) {
    std::fprintf(stderr, "tool_record_bench: --tool is required\n");
    std::exit(2);
  }
  return o;
}

SendPlan Plan(double rate, std::uint64_t count) {
  SendPlan plan;
  plan.streams = tavrobench::StreamRange(kFirstStream, kStreams);
  plan.datagramBytes = 1500;
  plan.rate = rate;
  plan.count = count;
  return plan;
}

class Bench {
 public:
  explicit Bench(const Options& options) : o_(options), device_(tavrotest::DottedAddress(o_.address, tavrotest::kDevicePort)) {}

  // The datagrams of one stream that make the recording, and a margin for the tool's start.
  std::uint64_t DatagramsPerStream() const {
    return static_cast<std::uint64_t>(std::ceil(o_.seconds * 25000 / kSamplesPerDatagram));
  }

  Outcome Bare(double rate) {
    return tavrobench::BareLoopRun(device_, 8, o_.senderCpus, Plan(rate, DatagramsPerStream() * kStreams));
  }

  Outcome Tool(double rate) {
    Outcome run;
    const std::string out = o_.out + "/tool_record_bench.bin";
    std::vector<std::string> words{o_.tool,  "record", o_.address, "Headstage1/ai1-64", "--seconds", Number(o_.seconds),
                                   "--out",  out,      "--force",  "--quiet"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    tavrotest::SimulatorControl control(o_.address);
    const unsigned long long startsBefore = tavrobench::HeadstageStarts(control);
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) throw std::runtime_error("cannot start the tool");
    tavrobench::PinTo(o_.receiverCpus, pid);
    // The tool's start byte reaches the simulator before the sender shares the device's data port.
    const std::optional<tavro::Ipv4SocketAddress> destination =
        tavrobench::AwaitHeadstageDestination(control, startsBefore, std::chrono::seconds(10));
    if (!destination) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      run.note = "the tool did not start its acquisition";
      return run;
    }
    {
      tavrobench::StandInSender sender(device_, 8, o_.senderCpus);
      // A margin past the rows the tool needs: it may have missed the first ones while starting.
      run.sent = sender.Send(*destination, Plan(rate, (DatagramsPerStream() + 40) * kStreams));
    }
    int status = 0;
    for (Clock::time_point until = Clock::now() + std::chrono::seconds(30);;) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (Clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.note = "the tool hung";
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(out + ".json");
    nlohmann::json sidecar = nlohmann::json::parse(in, nullptr, false);
    std::remove(out.c_str());
    std::remove((out + ".json").c_str());
    if (sidecar.is_discarded() || !WIFEXITED(status)) {
      run.note = "no sidecar";
      return run;
    }
    std::uint64_t filled = 0;
    for (const auto& s : sidecar["streams"])
      for (const auto& f : s["filled"]) filled += f["sample_count"].get<std::uint64_t>();
    const std::uint64_t rows = sidecar["samples_written"].get<std::uint64_t>();
    run.received = rows * kStreams / kSamplesPerDatagram;
    run.zeroLoss = WEXITSTATUS(status) == 0 && filled == 0 && sidecar["datagrams_lost"].get<std::uint64_t>() == 0 &&
                   rows == sidecar["samples_requested"].get<std::uint64_t>();
    if (!run.zeroLoss) run.note = "lost " + std::to_string(sidecar["datagrams_lost"].get<std::uint64_t>()) + " datagrams, status " + std::to_string(WEXITSTATUS(status));
    return run;
  }

  static std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }

 private:
  const Options& o_;
  tavro::Ipv4SocketAddress device_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  try {
    tavro::WinsockStartup winsock;
    tavrobench::PinTo(options.receiverCpus);
    Bench bench(options);
    std::printf("tavro record of %u streams (%g s of device time, %llu datagrams of 1500 bytes per stream) against a bare "
                "recvmmsg loop; sender: 8 threads\n",
                kStreams, options.seconds, static_cast<unsigned long long>(bench.DatagramsPerStream()));
    for (int repeat = 1; repeat <= options.repeats; ++repeat) {
      std::printf("search %d\n", repeat);
      tavrobench::ZeroLossSearch bare("bare loop", options.startRate), tool("tavro", options.startRate);
      while (!bare.Done() || !tool.Done()) {
        if (!bare.Done()) {
          double rate = bare.Next();
          bare.Record(rate, bench.Bare(rate));
        }
        if (!tool.Done()) {
          double rate = tool.Next();
          tool.Record(rate, bench.Tool(rate));
        }
      }
      std::printf("  highest zero-loss rate: bare loop %.0f datagrams/s%s, tavro record %.0f datagrams/s%s\n", bare.pass(),
                  bare.Bounded() ? "" : " (bounded by the sender)", tool.pass(), tool.Bounded() ? "" : " (bounded by the sender)");
      if (bare.Bounded() && tool.pass() > 0) {
        std::printf("  tavro record / bare loop: %.2f%s\n", tool.pass() / bare.pass(),
                    tool.Bounded() ? "" : " (at least: the sender bounded the tool's search)");
      } else {
        std::printf("  no ratio: the sender, not the bare loop, bounded the search\n");
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tool_record_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
