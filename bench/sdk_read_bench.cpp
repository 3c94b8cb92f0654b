// The SDK's two ways of reading against the machine's limit, in one run, for 64 headstage streams
// and for 1: a bare recvmmsg loop on the same socket setup (bare_receiver.h), a real SDK session
// read buffer by buffer (tavro::Acquisition::NextBuffer, each buffer released as its handle goes)
// and one read by blocks (tavro::Acquisition::Read of rows x channels into the caller's memory)
// each take 1500-byte datagrams from the stand-in device sender (several threads, sendmmsg), whose
// offered rate is measured and reported beside the delivered one. A tavro-sim answers the control
// protocol and withholds its own data; the sender sends from the device's own address and port
// (simulator_destination.h), so the session sees one device. The three receivers take turns at
// every step.
//
// Zero loss is: the bare loop and the buffer path received every datagram sent, every stream in
// sequence; the block reader returned every row sent, none of them filled. The buffer path only
// takes each buffer and gives it back; the block reader also places every sample in its row.
//
// With --queries modules|volume a fourth receiver is the block reader while another thread makes
// control calls on the same device back to back (Device::Modules, or SetSpeakerVolume: one
// exchange each), as a program that polls the device does; its calls per second are reported.
//
// Reported, for each of --repeats rounds and each stream count: every receiver's highest rate
// taken with zero loss (a bisection; a step counts only when the sender kept up, and no ratio is
// given when the sender bounded a search; a failed step is tried once more before it counts), offered and delivered there, and the ratios block /
// buffer, buffer / bare and block / bare; then a table of all rounds.
//   sdk_read_bench [--address A] [--streams 64,1] [--seconds S] [--repeats N] [--start-rate R]
//                  [--block-rows N] [--segments N] [--sender-cpus LIST] [--receiver-cpus LIST]
//                  [--only bare|buffers|blocks|queried] [--fixed R] [--queries modules|volume]
// S is the sending time of one step at the rate asked for. The sender hands the system N datagrams
// per segmented send (default 16; each still arrives on its own), so that one thread, which is
// all one stream gets, can outrun the receivers. --only runs one receiver; --fixed
// measures what each receiver delivers of R datagrams/s (no search), for profiling.
// bench/run-sdk-read-bench starts the simulator and pins the sender apart from the receivers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "background_send.h"
#include "bare_loop_run.h"
#include "cpu_pinning.h"
#include "simulator_destination.h"
#include "tavro/acquisition.h"
#include "tavro/device.h"
#include "tavro/error.h"
#include "zero_loss_search.h"

namespace {

using tavrobench::Outcome;
using tavrobench::SendPlan;

constexpr std::uint32_t kFirstStream = 320;  // Headstage1/ai1..ai64 are streams 320 to 383
constexpr std::uint32_t kDatagramBytes = 1500;
constexpr std::uint64_t kSamplesPerDatagram = (kDatagramBytes - 12) / 2;
constexpr unsigned kSenderThreads = 8;
constexpr double kLagRows = 2 * 25000;  // a stream this far behind the others is filled
// A receiver stops after this long without data, or without the first datagram.
constexpr auto kQuiet = std::chrono::milliseconds(500);
constexpr auto kFirstData = std::chrono::seconds(5);

enum class Way { Bare, Buffers, Blocks, QueriedBlocks };
const char* Name(Way way) {
  switch (way) {
    case Way::Bare: return "bare loop";
    case Way::Buffers: return "SDK buffers";
    case Way::Blocks: return "SDK blocks";
    case Way::QueriedBlocks: return "SDK blocks, queried";
  }
  return "";
}

// The control calls another thread makes while the queried block reader reads.
enum class Query { None, Modules, Volume };

struct Options {
  std::string address = "127.0.30.7";
  std::vector<int> streams{64, 1};
  double seconds = 2;
  int repeats = 3;
  double startRate = 40000;
  std::uint64_t blockRows = 2500;
  unsigned segments = 16;
  std::vector<int> senderCpus;
  std::vector<int> receiverCpus;
  std::optional<Way> only;
  double fixed = 0;
  Query queries = Query::None;

  // The receivers of a run, in the order they take turns.
  std::vector<Way> Ways() const {
    std::vector<Way> ways{Way::Bare, Way::Buffers, Way::Blocks};
    if (queries != Query::None) ways.push_back(Way::QueriedBlocks);
    std::erase_if(ways, [&](Way way) { return only && *only != way; });
    return ways;
  }
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: sdk_read_bench [--address A] [--streams 64,1] [--seconds S] [--repeats N] [--start-rate R]\n"
               "                      [--block-rows N] [--segments N] [--sender-cpus LIST] [--receiver-cpus LIST]\n"
               "                      [--only bare|buffers|blocks|queried] [--fixed R] [--queries modules|volume]\n");
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string key = argv[i];
    if (i + 1 >= argc) Usage();
    const std::string value = argv[i + 1];
    if (key == "--address") o.address = value;
    else if (key == "--streams") o.streams = tavrobench::ParseCpuList(value);  // the same "a,b-c" form
    else if (key == "--seconds") o.seconds = std::atof(value.c_str());
    else if (key == "--repeats") o.repeats = std::atoi(value.c_str());
    else if (key == "--start-rate") o.startRate = std::atof(value.c_str());
    else if (key == "--block-rows") o.blockRows = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "--segments") o.segments = static_cast<unsigned>(std::atoi(value.c_str()));
    else if (key == "--sender-cpus") o.senderCpus = tavrobench::ParseCpuList(value);
    else if (key == "--receiver-cpus") o.receiverCpus = tavrobench::ParseCpuList(value);
    else if (key == "--fixed") o.fixed = std::atof(value.c_str());
    else if (key == "--only" && value == "bare") o.only = Way::Bare;
    else if (key == "--only" && value == "buffers") o.only = Way::Buffers;
    else if (key == "--only" && value == "blocks") o.only = Way::Blocks;
    else if (key == "--only" && value == "queried") o.only = Way::QueriedBlocks;
    else if (key == "--queries" && value == "modules") o.queries = Query::Modules;
    else if (key == "--queries" && value == "volume") o.queries = Query::Volume;
    else Usage();
  }
  if (o.only == Way::QueriedBlocks && o.queries == Query::None) o.queries = Query::Volume;
  if (o.streams.empty() || o.blockRows == 0) Usage();
  for (int s : o.streams) {
    if (s < 1 || s > 64) Usage();
  }
  return o;
}

// Control calls made back to back on a thread of their own for as long as it lives.
class Querier {
 public:
  Querier(const tavro::Device& device, Query query)
      : began_(std::chrono::steady_clock::now()), thread_([this, device, query] { Run(device, query); }) {}
  ~Querier() { Finish(); }
  Querier(const Querier&) = delete;
  Querier& operator=(const Querier&) = delete;

  // Stops the calls; their rate over the querier's life.
  double Finish() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    }
    return seconds_ > 0 ? static_cast<double>(calls_) / seconds_ : 0;
  }

 private:
  void Run(tavro::Device device, Query query) {
    double volume = 0;
    while (!stop_) {
      if (query == Query::Modules) {
        device.Modules();
      } else {
        volume = volume == 0 ? 0.5 : 0;
        device.SetSpeakerVolume(volume);
      }
      ++calls_;
    }
  }

  std::chrono::steady_clock::time_point began_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> calls_{0};
  double seconds_ = 0;
  std::thread thread_;
};

class Bench {
 public:
  explicit Bench(const Options& o)
      : o_(o),
        dataAddress_(tavrotest::DottedAddress(o.address, tavrotest::kDevicePort)),
        control_(o.address),
        device_(tavro::Device::Open(o.address)) {}

  Outcome Measure(Way way, std::uint32_t streams, double rate, double seconds) {
    const SendPlan plan = Plan(streams, rate, seconds);
    switch (way) {
      case Way::Bare: return tavrobench::BareLoopRun(dataAddress_, kSenderThreads, o_.senderCpus, plan);
      case Way::Buffers: return Session(streams, plan, false, [&](tavro::Acquisition& a, Outcome& run) { Buffers(a, plan, run); });
      case Way::Blocks: return Session(streams, plan, true, [&](tavro::Acquisition& a, Outcome& run) { Blocks(a, plan, run, streams); });
      case Way::QueriedBlocks:
        return Session(streams, plan, true, [&](tavro::Acquisition& a, Outcome& run) {
          Querier querier(device_, o_.queries);
          Blocks(a, plan, run, streams);
          char calls[64];
          std::snprintf(calls, sizeof calls, "%s%.0f control calls/s", run.note.empty() ? "" : "; ", querier.Finish());
          run.note += calls;
        });
    }
    return {};
  }

 private:
  SendPlan Plan(std::uint32_t streams, double rate, double seconds) const {
    SendPlan plan;
    plan.segments = o_.segments;
    plan.streams = tavrobench::StreamRange(kFirstStream, streams);
    plan.datagramBytes = kDatagramBytes;
    plan.rate = rate;
    // Whole datagrams of every stream, so that the block reader's last row is every stream's.
    const auto perStream = static_cast<std::uint64_t>(std::ceil(rate * seconds / streams));
    plan.count = std::max<std::uint64_t>(perStream, 1) * streams;
    return plan;
  }

  // One acquisition of the first `streams` channels of Headstage1, started, fed by the sender
  // and read by `read`.
  template <typename Read>
  Outcome Session(std::uint32_t streams, const SendPlan& plan, bool blocks, Read read) {
    Outcome run;
    tavro::Acquisition acquisition(device_, {streams == 1 ? "Headstage1/ai1" : "Headstage1/ai1-" + std::to_string(streams)});
    if (!blocks) acquisition.ReadBufferByBuffer();
    const unsigned long long startsBefore = tavrobench::HeadstageStarts(control_);
    acquisition.Start();
    const std::optional<tavro::Ipv4SocketAddress> destination =
        tavrobench::AwaitHeadstageDestination(control_, startsBefore, std::chrono::seconds(10));
    if (!destination) {
      run.note = "the simulator saw no start byte";
      return run;
    }
    tavrobench::BackgroundSend send(dataAddress_, kSenderThreads, o_.senderCpus, *destination, plan);
    // The block reader's work is its client thread's and its own reading thread's.
    const double cpuStart = tavrobench::ThreadCpuSeconds() + (blocks ? tavrobench::NamedThreadsCpuSeconds("tavro-reader") : 0);
    read(acquisition, run);
    run.cpuSeconds = tavrobench::ThreadCpuSeconds() + (blocks ? tavrobench::NamedThreadsCpuSeconds("tavro-reader") : 0) - cpuStart;
    run.sent = send.Finish();
    acquisition.Stop();
    if (blocks && !run.zeroLoss) JudgeLag(acquisition, plan, run);
    if (acquisition.FailedReceives() != 0) {
      run.zeroLoss = false;
      run.note += " " + std::to_string(acquisition.FailedReceives()) + " failed receives";
    }
    return run;
  }

  // The block reader fills a stream that lags two seconds of device time behind the others, and
  // drops that stream's data when it comes. A device keeps its streams together; the sender's
  // threads, each pacing its own streams, may not, and at many times the device's rate two
  // seconds of device time pass in milliseconds. When every datagram arrived and the sender's
  // threads were that far apart, the loss is the sender's.
  static void JudgeLag(const tavro::Acquisition& acquisition, const SendPlan& plan, Outcome& run) {
    std::uint64_t arrived = 0, dropped = 0;
    for (std::size_t i = 0; i < plan.streams.size(); ++i) {
      const tavro::StreamStatus status = acquisition.Status(i);
      arrived += status.buffers;
      dropped += status.rowsDropped;
    }
    run.note += "; " + std::to_string(arrived) + " of " + std::to_string(plan.count) + " datagrams arrived, " +
                std::to_string(dropped) + " rows dropped";
    const double apart = run.sent.lagSeconds * plan.rate / static_cast<double>(plan.streams.size()) * kSamplesPerDatagram;
    if (arrived == plan.count && apart >= kLagRows) {
      run.senderAstray = true;
      run.note += "; a sending thread fell " + std::to_string(static_cast<int>(run.sent.lagSeconds * 1000)) +
                  " ms behind: streams " + std::to_string(static_cast<long long>(apart)) + " rows apart";
    }
  }

  // Takes every buffer and lets it go at once; checks each stream's sequence.
  static void Buffers(tavro::Acquisition& acquisition, const SendPlan& plan, Outcome& run) {
    std::vector<std::int32_t> expected(plan.streams.size(), -1);
    std::uint64_t gaps = 0;
    while (run.received < plan.count) {
      std::optional<tavro::Buffer> buffer = acquisition.NextBuffer(run.received == 0 ? kFirstData : kQuiet);
      if (!buffer) break;
      ++run.received;
      std::int32_t& next = expected[buffer->stream()];
      if (next >= 0 && next != buffer->sequence()) ++gaps;
      next = (buffer->sequence() + 1) & 0xFFFF;
    }
    const std::uint64_t lost = acquisition.DatagramsLost();
    run.zeroLoss = run.received == plan.count && gaps == 0 && lost == 0;
    if (!run.zeroLoss) {
      run.note = std::to_string(plan.count - run.received) + " missing, " + std::to_string(gaps) + " gaps, " +
                 std::to_string(lost) + " lost by the SDK's count";
    }
  }

  // Reads blocks of --block-rows rows into one caller buffer until every row sent is read.
  void Blocks(tavro::Acquisition& acquisition, const SendPlan& plan, Outcome& run, std::uint32_t streams) const {
    const std::uint64_t wanted = plan.count / streams * kSamplesPerDatagram;
    std::vector<std::int16_t> out(o_.blockRows * acquisition.columns());
    std::uint64_t rows = 0, filled = 0;
    while (rows < wanted) {
      const tavro::Block block = acquisition.Read(std::span(out), std::min(o_.blockRows, wanted - rows), rows == 0 ? kFirstData : kQuiet);
      if (block.rows == 0) break;
      rows += block.rows;
      for (const tavro::FilledRange& f : block.filled) filled += f.rows;
    }
    run.received = (rows * streams - filled) / kSamplesPerDatagram;  // the rows that data delivered
    const std::uint64_t lost = acquisition.DatagramsLost();
    run.zeroLoss = rows == wanted && filled == 0 && lost == 0;
    if (!run.zeroLoss) {
      run.note = std::to_string(wanted - rows) + " rows missing, " + std::to_string(filled) + " rows filled, " +
                 std::to_string(lost) + " datagrams lost by the SDK's count";
    }
  }

  const Options& o_;
  tavro::Ipv4SocketAddress dataAddress_;
  tavrotest::SimulatorControl control_;
  tavro::Device device_;
};

// What one round's search found for one receiver.
struct Found {
  double rate = 0;  // highest zero-loss rate asked for (0: none passed)
  double offered = 0, delivered = 0;
  double cpu = 0;  // microseconds of the receiving thread per datagram there
  bool bounded = false;  // the receiver's own limit, not the sender's
};

std::string Ratio(const Found& a, const Found& b) {
  if (!a.bounded || !b.bounded || b.delivered == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", a.delivered / b.delivered);
  return text;
}

std::string Rate(const Found& f) {
  char text[96];
  std::snprintf(text, sizeof text, "%.0f (offered %.0f), %.2f us%s", f.delivered, f.offered, f.cpu,
                f.bounded ? "" : ", sender bound");
  return text;
}

void Fixed(Bench& bench, const Options& o) {
  for (int streams : o.streams) {
    for (Way way : o.Ways()) {
      const Outcome run = bench.Measure(way, static_cast<std::uint32_t>(streams), o.fixed, o.seconds);
      std::printf("%2d streams  %-11s asked %9.0f/s  offered %9.0f/s  delivered %9.0f/s (%.3g samples/s), %.2f us CPU "
                  "each  %s%s%s\n",
                  streams, Name(way), o.fixed, run.sent.Offered(), run.Delivered(), run.Delivered() * kSamplesPerDatagram,
                  run.CpuPerDatagramMicroseconds(),
                  !run.SenderKeptUp() ? "SENDER FELL BEHIND" : run.zeroLoss ? "zero loss" : "LOSS",
                  run.note.empty() ? "" : " - ", run.note.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  try {
    tavro::WinsockStartup winsock;
    // Before the session opens: its network thread and socket reader inherit the receivers' CPUs.
    tavrobench::PinTo(o.receiverCpus);
    Bench bench(o);
    std::printf("SDK reads against a bare recvmmsg loop: %g s per step, 1500-byte datagrams (%llu samples), blocks of %llu "
                "rows; sender: %u threads, %u datagrams per segmented send\n",
                o.seconds, static_cast<unsigned long long>(kSamplesPerDatagram),
                static_cast<unsigned long long>(o.blockRows), kSenderThreads, o.segments);
    // A short run each, so that none meets a cold path in its first measurement.
    for (Way way : o.Ways()) bench.Measure(way, 64, 4000, 0.3);
    if (o.fixed > 0) {
      Fixed(bench, o);
      return 0;
    }
    // rounds[streams][way]: one Found per round.
    std::map<int, std::map<Way, std::vector<Found>>> rounds;
    for (int repeat = 1; repeat <= o.repeats; ++repeat) {
      for (int streams : o.streams) {
        std::printf("round %d, %d stream%s\n", repeat, streams, streams == 1 ? "" : "s");
        std::vector<std::pair<Way, tavrobench::ZeroLossSearch>> searches;
        for (Way way : o.Ways()) searches.emplace_back(way, tavrobench::ZeroLossSearch(Name(way), o.startRate, 1.5, 1.05, 16, 1));
        for (bool more = true; more;) {
          more = false;
          for (auto& [way, search] : searches) {
            if (search.Done()) continue;
            const double rate = search.Next();
            search.Record(rate, bench.Measure(way, static_cast<std::uint32_t>(streams), rate, o.seconds));
            more = more || !search.Done();
          }
        }
        std::map<Way, Found> found;
        for (auto& [way, search] : searches) {
          Found f{search.pass(), search.best().sent.Offered(), search.best().Delivered(),
                  search.best().CpuPerDatagramMicroseconds(), search.Bounded()};
          found[way] = f;
          rounds[streams][way].push_back(f);
          std::printf("  %-11s highest zero-loss rate %9.0f datagrams/s (offered %9.0f, delivered %9.0f = %.3g samples/s)%s\n",
                      Name(way), f.rate, f.offered, f.delivered, f.delivered * kSamplesPerDatagram,
                      f.bounded ? "" : " - bounded by the sender, not the receiver");
        }
        if (!o.only) {
          std::printf("  blocks / buffers %s, buffers / bare %s, blocks / bare %s\n",
                      Ratio(found[Way::Blocks], found[Way::Buffers]).c_str(),
                      Ratio(found[Way::Buffers], found[Way::Bare]).c_str(),
                      Ratio(found[Way::Blocks], found[Way::Bare]).c_str());
          if (o.queries != Query::None) {
            std::printf("  queried blocks / blocks %s, queried blocks / bare %s\n",
                        Ratio(found[Way::QueriedBlocks], found[Way::Blocks]).c_str(),
                        Ratio(found[Way::QueriedBlocks], found[Way::Bare]).c_str());
          }
        }
        std::fflush(stdout);
      }
    }
    std::printf("\n| streams | round | bare loop: datagrams/s delivered (offered), receiving thread's CPU per datagram | SDK buffers | SDK blocks | blocks / buffers | buffers / bare | blocks / bare |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (auto& round : rounds) {
      // Plain names, not a structured binding: the lambda below captures them.
      const int streams = round.first;
      auto& ways = round.second;
      for (int r = 0; r < o.repeats; ++r) {
        auto at = [&](Way way) { return ways.count(way) ? ways[way][r] : Found{}; };
        std::printf("| %d | %d | %s | %s | %s | %s | %s | %s |\n", streams, r + 1, Rate(at(Way::Bare)).c_str(),
                    Rate(at(Way::Buffers)).c_str(), Rate(at(Way::Blocks)).c_str(),
                    Ratio(at(Way::Blocks), at(Way::Buffers)).c_str(), Ratio(at(Way::Buffers), at(Way::Bare)).c_str(),
                    Ratio(at(Way::Blocks), at(Way::Bare)).c_str());
        if (ways.count(Way::QueriedBlocks)) {
          std::printf("|   | queried | SDK blocks while another thread makes control calls: %s | | | | | %s |\n",
                      Rate(at(Way::QueriedBlocks)).c_str(), Ratio(at(Way::QueriedBlocks), at(Way::Bare)).c_str());
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sdk_read_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
