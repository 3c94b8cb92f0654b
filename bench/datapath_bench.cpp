// The data path against the machine's limit, in one run: a bare receive loop on the same socket
// setup (bare_receiver.h) and the core (session, acquisition, WaitForData, FetchNextBuffer,
// release) each receive 1500-byte datagrams of 64 streams from the stand-in device sender, a
// process of its own with several sending threads (tavro-standin-sender), whose offered rate is
// measured and reported beside the delivered one. The receivers take turns at every step, so a
// busy machine disturbs them alike. A third receiver, "bare 6000", is the bare loop receiving into
// as many buffers as a session keeps in flight (DataSession::kReceiveRequests), each filled again
// only after all the others, as the core's are: the limit of a receive into that many buffers,
// beside the limit of a loop whose buffers stay in the cache.
//
// Reported, for each of --repeats searches: the highest rate each receiver takes with zero loss
// over --seconds (a bisection; a step counts only when the sender kept up with it, and no ratio is
// given when the sender, not the receiver, bounded the search); CPU per datagram of this process
// at that rate and at --low-rate; the wake-up latency (from the datagram's sending to the
// receiving thread having it: WaitForData returning, or the bare loop's blocking receive) at
// --latency-rate, over five runs of --seconds each per search, the bare loop and the core taking
// turns. Last, --goal-runs runs of each receiver in turn at 0.9 of the bare loop's median rate:
// how often each takes that rate without loss (a search's figure is decided by its first stall).
//   datapath_bench [--address A] [--sender A:P] [--data-port P] [--streams N] [--seconds T]
//                  [--repeats N] [--start-rate R] [--low-rate R] [--latency-rate R] [--goal-runs N]
//                  [--fixed R [--only bare|bare6000|core] [--stamped 1]]
//                  (one run at rate R and nothing else, to profile; --stamped 1 adds its wake-ups)
// A tavro-sim at A (control) and a tavro-standin-sender with data port P on A and control at
// --sender are needed; bench/run-datapath-bench starts both, pinned apart from this process.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bare_receiver.h"
#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "foundation/winsock_startup.h"
#include "modules/tavro_channel.h"
#include "standin_sender_control.h"
#include "streaming/data_buffer.h"
#include "streaming/data_session.h"
#include "support/process_cpu_time.h"
#include "test_acquisition.h"

namespace {

using tavro::CriticalSection;
using tavrobench::SendPlan;
using tavrobench::SendReport;

struct Options {
  std::string address = "127.0.30.5";
  std::string sender = "127.0.30.5:49579";
  std::uint16_t dataPort = 49578;
  std::uint32_t streams = 64;
  double seconds = 2;
  int repeats = 3;
  double startRate = 100000;
  double lowRate = 4000;
  double latencyRate = 1000;
  double fixedRate = 0;       // --fixed: one run of each receiver at this rate, nothing else
  std::string only;           // --only bare|bare6000|core: that receiver alone
  bool stamped = false;       // --stamped 1: the --fixed run measures wake-ups too
  int goalRuns = 8;           // runs of each receiver at 0.9 of the bare loop's rate, after the searches
};

// Stamped runs per receiver and search, taken in turn, for the wake-up latencies.
constexpr int kLatencyTurns = 5;

// What one receiver made of one plan.
struct Run {
  SendReport sent;
  std::uint64_t received = 0;
  std::uint64_t gaps = 0;  // datagrams that did not follow their stream's previous one
  double cpuSeconds = 0;   // this process, from the plan's start to the last datagram
  std::vector<double> latencies;  // microseconds, one per wake-up

  bool ZeroLoss() const { return received == sent.sent && gaps == 0; }
  double Delivered() const { return sent.seconds > 0 ? static_cast<double>(received) / sent.seconds : 0; }
  double CpuPerDatagram() const { return received ? cpuSeconds * 1e6 / static_cast<double>(received) : 0; }
};

// Counts one datagram: its stream's sequence, and on the first of a wake-up its latency.
class Tally {
 public:
  explicit Tally(Run& run) : run_(run), expected_(6438, -1) {}
  void Datagram(const std::uint8_t* d, std::size_t length, bool firstOfWakeUp, std::uint64_t now, bool stamped) {
    if (length < 20) return;
    const std::uint32_t stream = static_cast<std::uint32_t>(d[8]) << 24 | d[9] << 16 | d[10] << 8 | d[11];
    const std::int32_t sequence = d[2] << 8 | d[3];
    if (stream >= expected_.size()) return;
    ++run_.received;
    if (expected_[stream] >= 0 && expected_[stream] != sequence) ++run_.gaps;
    expected_[stream] = (sequence + 1) & 0xFFFF;
    if (firstOfWakeUp && stamped) {
      std::uint64_t sentAt = 0;
      for (int b = 7; b >= 0; --b) sentAt = sentAt << 8 | d[12 + b];
      if (now > sentAt) run_.latencies.push_back(static_cast<double>(now - sentAt) / 1000.0);
    }
  }

 private:
  Run& run_;
  std::vector<std::int32_t> expected_;
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual const char* Name() const = 0;
  virtual const char* Key() const = 0;  // for --only
  virtual void Begin(std::uint32_t streams) = 0;
  virtual tavro::Ipv4SocketAddress Destination() = 0;
  // Blocks up to about 20 ms for datagrams; counts what came and returns how many.
  virtual unsigned ReceiveSome(Tally& tally, bool stamped) = 0;
  virtual void End() = 0;
};

class BareLoop final : public Receiver {
 public:
  // `buffers`: the ring it receives into (see bare_receiver.h).
  BareLoop(const tavro::Ipv4SocketAddress& device, std::size_t buffers) : device_(device), buffers_(buffers) {}
  const char* Name() const override { return buffers_ > tavrobench::BareReceiver::kBatch ? "bare 6000" : "bare loop"; }
  const char* Key() const override { return buffers_ > tavrobench::BareReceiver::kBatch ? "bare6000" : "bare"; }
  void Begin(std::uint32_t) override {
    socket_ = std::make_unique<tavrobench::BareReceiver>(device_, buffers_);
    priority_ = std::make_unique<tavrobench::ReceiverPriority>();
  }
  tavro::Ipv4SocketAddress Destination() override { return socket_->LocalAddress(); }
  unsigned ReceiveSome(Tally& tally, bool stamped) override {
    const unsigned got = socket_->Receive();
    const std::uint64_t now = tavrobench::StampClockNanoseconds();
    for (unsigned i = 0; i < got; ++i) tally.Datagram(socket_->Datagram(i), socket_->Length(i), i == 0, now, stamped);
    return got;
  }
  void End() override {
    priority_.reset();
    socket_.reset();
  }

 private:
  tavro::Ipv4SocketAddress device_;
  std::size_t buffers_;
  std::unique_ptr<tavrobench::BareReceiver> socket_;
  std::unique_ptr<tavrobench::ReceiverPriority> priority_;
};

class Core final : public Receiver {
 public:
  explicit Core(tavro::TavroDevice& device) : device_(device) {
    for (std::uint16_t id = 0; id < 640; ++id) {
      channels_.push_back(std::make_unique<tavro::HeadstageMCUChannel>(device_, id / 640, id % 640));
    }
  }
  const char* Name() const override { return "core"; }
  const char* Key() const override { return "core"; }
  void Begin(std::uint32_t streams) override {
    priority_ = std::make_unique<tavrobench::ReceiverPriority>();
    CriticalSection::Guard hold(device_.lock());
    acquisition_ = std::make_unique<tavrotest::TestAcquisition>(*channels_[0]);
    for (std::uint32_t id = 1; id < streams; ++id) acquisition_->AddChannel(*channels_[id]);
    acquisition_->Start();
  }
  tavro::Ipv4SocketAddress Destination() override { return device_.dataPath().dataSocket.LocalAddress(); }
  unsigned ReceiveSome(Tally& tally, bool stamped) override {
    const std::uint32_t ready = acquisition_->WaitForData(20);
    if (ready == 0) return 0;
    const std::uint64_t now = tavrobench::StampClockNanoseconds();
    // Each call takes the session lock by itself, as an automation client's calls do: held over
    // the whole loop it would keep the network thread from arming receives for as long.
    unsigned got = 0;
    for (std::uint32_t n = acquisition_->BuffersAcquired(); n > 0; --n, ++got) {
      std::unique_ptr<tavro::DataBuffer> b = acquisition_->FetchNextBuffer();
      tally.Datagram(b->request().Data(), b->request().length, got == 0, now, stamped);
    }
    return got;
  }
  void End() override {
    {
      CriticalSection::Guard hold(device_.lock());
      acquisition_.reset();
    }
    priority_.reset();
  }

 private:
  tavro::TavroDevice& device_;
  std::unique_ptr<tavrobench::ReceiverPriority> priority_;
  std::vector<std::unique_ptr<tavro::TavroChannel>> channels_;
  std::unique_ptr<tavrotest::TestAcquisition> acquisition_;
};

class Bench {
 public:
  explicit Bench(const Options& o) : options_(o), sender_(o.sender) {}

  Run Measure(Receiver& receiver, double rate, double seconds, bool stamped = false) {
    SendPlan plan;
    plan.streams = tavrobench::StreamRange(0, options_.streams);
    plan.rate = rate;
    plan.seconds = seconds;
    plan.stamp = stamped;
    receiver.Begin(options_.streams);
    Run run;
    Tally tally(run);
    sender_.Begin(receiver.Destination(), plan);
    const double cpuStart = tavrotest::ProcessCpuSeconds();
    bool finished = false;
    int quiet = 0;  // 20 ms waits without a datagram since the sender finished
    // The sender's report is looked for every 10 ms, not at every wake-up, so that the looking
    // costs the receiver next to nothing.
    std::uint64_t nextLook = 0;
    for (;;) {
      const unsigned got = receiver.ReceiveSome(tally, stamped);
      if (!finished) {
        const std::uint64_t now = tavrobench::StampClockNanoseconds();
        if (now >= nextLook) {
          nextLook = now + 10000000;
          if (sender_.Done()) {
            run.sent = sender_.Finish();
            finished = true;
          }
        }
      }
      if (finished) {
        quiet = got > 0 ? 0 : quiet + 1;
        if (run.received >= run.sent.sent || quiet >= 5) break;
      }
    }
    // Up to 100 ms of waiting after a loss: a few wake-ups, nothing next to the run.
    run.cpuSeconds = tavrotest::ProcessCpuSeconds() - cpuStart;
    receiver.End();
    return run;
  }

 private:
  Options options_;
  tavrobench::StandInSenderControl sender_;
};

// "sender lag": the longest any of the sender's threads was behind its schedule, after which it
// sent what it owed at once, a burst a device never sends.
void PrintRun(const char* name, double rate, const Run& r) {
  std::printf("  %-9s asked %8.0f/s  offered %8.0f/s  delivered %8.0f/s  lost %7lld  gaps %5llu  cpu %6.2f us/dg  sender lag %5.2f ms%s\n",
              name, rate, r.sent.Offered(), r.Delivered(),
              static_cast<long long>(r.sent.sent) - static_cast<long long>(r.received),
              static_cast<unsigned long long>(r.gaps), r.CpuPerDatagram(), r.sent.lagSeconds * 1e3, r.sent.KeptUp() ? "" : "  SENDER FELL BEHIND");
  std::fflush(stdout);
}

// The bisection for one receiver's highest zero-loss rate.
struct Search {
  Receiver* receiver;
  double pass = 0;  // highest rate taken with zero loss (sender kept up)
  double fail = std::numeric_limits<double>::infinity();
  bool failBySender = false;  // the lowest failure was the sender's, not the receiver's
  Run best;
  int steps = 0;

  double Next(double start) const {
    if (std::isinf(fail)) return pass == 0 ? start : pass * 1.4;
    return pass == 0 ? fail / 2 : (pass + fail) / 2;
  }
  bool Done() const { return steps >= 14 || (!std::isinf(fail) && pass > 0 && fail / pass < 1.04); }
  void Record(double rate, const Run& run) {
    ++steps;
    if (!run.sent.KeptUp()) {
      fail = rate;
      failBySender = true;
    } else if (run.ZeroLoss()) {
      pass = rate;
      best = run;
    } else {
      fail = rate;
      failBySender = false;
    }
  }
  // True when the receiver's limit was found (not the sender's).
  bool Bounded() const { return pass > 0 && !failBySender; }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

std::string Range(std::vector<double> v, const char* format) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char a[32], b[32];
  std::snprintf(a, sizeof a, format, v.front());
  std::snprintf(b, sizeof b, format, v.back());
  return v.front() == v.back() ? std::string(a) : std::string(a) + " to " + b;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--address") o.address = value;
    else if (key == "--sender") o.sender = value;
    else if (key == "--data-port") o.dataPort = static_cast<std::uint16_t>(std::atoi(value));
    else if (key == "--streams") o.streams = static_cast<std::uint32_t>(std::atoi(value));
    else if (key == "--seconds") o.seconds = std::atof(value);
    else if (key == "--repeats") o.repeats = std::atoi(value);
    else if (key == "--start-rate") o.startRate = std::atof(value);
    else if (key == "--low-rate") o.lowRate = std::atof(value);
    else if (key == "--latency-rate") o.latencyRate = std::atof(value);
    else if (key == "--fixed") o.fixedRate = std::atof(value);
    else if (key == "--only") o.only = value;
    else if (key == "--stamped") o.stamped = std::atoi(value) != 0;
    else if (key == "--goal-runs") o.goalRuns = std::atoi(value);
    else {
      std::fprintf(stderr,
                   "usage: datapath_bench [--address A] [--sender A:P] [--data-port P] [--streams N] [--seconds T]\n"
                   "                      [--repeats N] [--start-rate R] [--low-rate R] [--latency-rate R] [--goal-runs N]\n"
                   "                      [--fixed R [--only bare|bare6000|core] [--stamped 1]]   (one run at rate R, e.g. to profile)\n");
      std::exit(2);
    }
  }
  if (o.streams < 1 || o.streams > 640) o.streams = 64;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  try {
    tavro::WinsockStartup winsock;
    const std::wstring name(options.address.begin(), options.address.end());
    tavro::TavroDevice device(name.c_str(), tavro::kDevicePort, options.dataPort);
    static_assert(tavro::DataSession::kReceiveRequests == 6000, "the receiver named \"bare 6000\" has as many buffers");
    BareLoop bare(device.dataAddress(), tavrobench::BareReceiver::kBatch);
    BareLoop bareRing(device.dataAddress(), tavro::DataSession::kReceiveRequests);
    Core core(device);
    // The bare loop first: every ratio is to it. The core last.
    Receiver* receivers[] = {&bare, &bareRing, &core};
    constexpr int kReceivers = 3;
    constexpr int kCore = kReceivers - 1;
    // The wake-ups are measured for the bare loop and the core: at their rate a buffer's place in
    // the cache is nothing beside the sleep.
    const auto timesWakeUps = [&](int i) { return receivers[i] != &bareRing; };
    Bench bench(options);
    std::printf("%u streams, 1500-byte datagrams, %.1f s per step, %d repeats\n", options.streams, options.seconds,
                options.repeats);
    if (options.fixedRate > 0) {
      for (Receiver* r : receivers) {
        if (!options.only.empty() && options.only != r->Key()) continue;
        const Run run = bench.Measure(*r, options.fixedRate, options.seconds, options.stamped);
        PrintRun(r->Name(), options.fixedRate, run);
        if (options.stamped) {
          std::printf("  %-9s wake-ups %zu: p10 %.0f, p50 %.0f, p90 %.0f, p99 %.0f, p99.9 %.0f us\n", r->Name(),
                      run.latencies.size(), Percentile(run.latencies, 0.1), Percentile(run.latencies, 0.5),
                      Percentile(run.latencies, 0.9), Percentile(run.latencies, 0.99), Percentile(run.latencies, 0.999));
        }
      }
      return 0;
    }
    // A short run each, so that neither meets a cold path in the first measurement.
    for (Receiver* r : receivers) bench.Measure(*r, options.lowRate, 0.3);

    struct Figures {
      std::vector<double> top, offeredAtTop, cpuAtTop, cpuLow, latencies;
      int senderBounded = 0;
    } figures[kReceivers];
    for (int repeat = 1; repeat <= options.repeats; ++repeat) {
      std::printf("repeat %d: highest rate with zero loss\n", repeat);
      Search searches[kReceivers] = {{&bare}, {&bareRing}, {&core}};
      const auto searching = [&] {
        return std::any_of(std::begin(searches), std::end(searches), [](const Search& s) { return !s.Done(); });
      };
      while (searching()) {
        for (Search& s : searches) {
          if (s.Done()) continue;
          const double rate = std::round(s.Next(options.startRate));
          Run run = bench.Measure(*s.receiver, rate, options.seconds);
          PrintRun(s.receiver->Name(), rate, run);
          s.Record(rate, run);
        }
      }
      for (int i = 0; i < kReceivers; ++i) {
        Search& s = searches[i];
        if (!s.Bounded()) ++figures[i].senderBounded;
        if (s.pass == 0) continue;
        figures[i].top.push_back(s.best.Delivered());
        figures[i].offeredAtTop.push_back(s.best.sent.Offered());
        figures[i].cpuAtTop.push_back(s.best.CpuPerDatagram());
        std::printf("  %-9s top %8.0f/s (offered %8.0f/s)%s\n", s.receiver->Name(), s.best.Delivered(),
                    s.best.sent.Offered(), s.Bounded() ? "" : "  bounded by the sender: not the receiver's limit");
      }
      std::printf("repeat %d: at %.0f datagrams/s and, with time stamps, at %.0f/s\n", repeat, options.lowRate,
                  options.latencyRate);
      for (int i = 0; i < kReceivers; ++i) {
        Run low = bench.Measure(*receivers[i], options.lowRate, options.seconds);
        PrintRun(receivers[i]->Name(), options.lowRate, low);
        if (low.sent.KeptUp()) figures[i].cpuLow.push_back(low.CpuPerDatagram());
      }
      // The tail of the wake-ups needs many of them: kLatencyTurns turns each, taken in turn.
      for (int turn = 0; turn < kLatencyTurns; ++turn) {
        for (int i = 0; i < kReceivers; ++i) {
          if (!timesWakeUps(i)) continue;
          Run stamped = bench.Measure(*receivers[i], options.latencyRate, options.seconds, true);
          if (turn == 0) PrintRun(receivers[i]->Name(), options.latencyRate, stamped);
          figures[i].latencies.insert(figures[i].latencies.end(), stamped.latencies.begin(), stamped.latencies.end());
        }
      }
    }

    std::printf("\n| receiver | zero-loss rate | offered there | ratio to bare | CPU/dg at top | CPU/dg at %.0f/s | wake-up p50 | wake-up p99 |\n",
                options.lowRate);
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (int i = 0; i < kReceivers; ++i) {
      const Figures& f = figures[i];
      std::string ratio = "1";
      if (i > 0) {
        // A ratio only when both limits are the receivers' own, in every repeat.
        if (f.senderBounded || figures[0].senderBounded || f.top.empty() || figures[0].top.empty()) {
          ratio = "- (sender was the limit)";
        } else {
          char text[32];
          std::snprintf(text, sizeof text, "%.2f", Median(f.top) / Median(figures[0].top));
          ratio = text;
        }
      }
      std::string p50 = "-", p99 = "-";
      if (timesWakeUps(i)) {
        p50 = std::to_string(std::lround(Percentile(f.latencies, 0.5))) + " us";
        p99 = std::to_string(std::lround(Percentile(f.latencies, 0.99))) + " us";
      }
      std::printf("| %s | %s/s | %s/s | %s | %s us | %s us | %s | %s |\n", receivers[i]->Name(),
                  Range(f.top, "%.0f").c_str(), Range(f.offeredAtTop, "%.0f").c_str(), ratio.c_str(),
                  Range(f.cpuAtTop, "%.2f").c_str(), Range(f.cpuLow, "%.1f").c_str(), p50.c_str(), p99.c_str());
    }
    const Figures& ring = figures[1];
    if (!ring.senderBounded && !figures[kCore].senderBounded && !ring.top.empty() && !figures[kCore].top.empty()) {
      std::printf("zero-loss rate, core / bare 6000 (medians): %.2f\n", Median(figures[kCore].top) / Median(ring.top));
    }
    for (int i = 0; i < kReceivers; ++i) {
      if (!timesWakeUps(i)) continue;
      const std::vector<double>& l = figures[i].latencies;
      std::printf("wake-ups of the %s: %zu, p10 %.0f, p50 %.0f, p90 %.0f, p99 %.0f, p99.9 %.0f us\n",
                  receivers[i]->Name(), l.size(), Percentile(l, 0.1), Percentile(l, 0.5), Percentile(l, 0.9),
                  Percentile(l, 0.99), Percentile(l, 0.999));
    }
    if (!figures[0].cpuLow.empty() && !figures[kCore].cpuLow.empty()) {
      std::printf("CPU per datagram at %.0f/s, core / bare (medians): %.2f\n", options.lowRate,
                  Median(figures[kCore].cpuLow) / Median(figures[0].cpuLow));
    }
    // The goal asked of the core, tried directly: zero loss at 0.9 of the bare loop's rate. A
    // search ends at its first failed step, so one stall decides it; runs at the one rate, taken
    // in turn, count how often each receiver takes that rate without loss.
    if (options.goalRuns > 0 && !figures[0].top.empty() && !figures[0].senderBounded) {
      const double rate = std::round(0.9 * Median(figures[0].top));
      std::printf("at 0.9 of the bare loop's rate, %.0f/s, %d runs each, taken in turn:\n", rate, options.goalRuns);
      int clean[kReceivers] = {};
      int counted[kReceivers] = {};
      for (int n = 0; n < options.goalRuns; ++n) {
        for (int i = 0; i < kReceivers; ++i) {
          const Run run = bench.Measure(*receivers[i], rate, options.seconds);
          PrintRun(receivers[i]->Name(), rate, run);
          if (!run.sent.KeptUp()) continue;  // the sender's failure, not the receiver's
          ++counted[i];
          if (run.ZeroLoss()) ++clean[i];
        }
      }
      for (int i = 0; i < kReceivers; ++i) {
        std::printf("  %-9s without loss in %d of %d runs (%d more the sender did not keep up with)\n",
                    receivers[i]->Name(), clean[i], counted[i], options.goalRuns - counted[i]);
      }
    }
  } catch (const tavro::MzException& e) {
    std::fprintf(stderr, "datapath_bench: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
