// The data path at full rate: a tavro-sim streams 1500-byte datagrams (744 samples) of many
// headstage streams at the component while one client thread waits, fetches and releases. For
// each stream count the simulator runs in real time (33.6 datagrams a second per stream), first
// into a session, then into a bare receive loop on the same socket setup (the machine's limit);
// then it blasts a fixed number of datagrams as fast as it can, of one stream and of 64.
// Reported: datagrams per second delivered, datagrams lost, process CPU per datagram.
//   datapath_bench [--address A] [--seconds T] [--streams N,N,...] [--blast COUNT]
// Needs a tavro-sim at A (default 127.0.30.5); bench/run-datapath-bench starts one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bare_receiver.h"
#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "foundation/tick_count.h"
#include "foundation/winsock_startup.h"
#include "modules/tavro_channel.h"
#include "streaming/data_buffer.h"
#include "support/simulator_control.h"
#include "test_acquisition.h"

namespace {

using tavro::CriticalSection;
using tavrobench::ReceiveCount;

struct Options {
  std::string address = "127.0.30.5";
  double seconds = 3.0;
  std::vector<int> streams;
  int blast = 100000;
};

struct Result {
  double rate = 0;
  std::uint64_t datagrams = 0;
  std::uint64_t lost = 0;
  double cpuMicroseconds = 0;  // per datagram
};

double Seconds() { return tavro::TickCount() / 1000.0; }

tavro::ChannelSet SetOf(int streams) {
  tavro::ChannelSet set{};
  for (int id = 0; id < streams; ++id) set[id / 8] |= static_cast<std::uint8_t>(1u << (id % 8));
  return set;
}

class Bench {
 public:
  explicit Bench(const Options& o)
      : options_(o), sim_(o.address),
        deviceName_(o.address.begin(), o.address.end()) {
    sim_.Reset();
    sim_.Command("samples headstage 744");
    device_ = std::make_unique<tavro::TavroDevice>(deviceName_.c_str(), tavro::kDevicePort, tavro::kDevicePort);
    for (int id = 0; id < 6400; ++id) {
      channels_.push_back(std::make_unique<tavro::HeadstageMCUChannel>(*device_, id / 640, id % 640));
    }
  }

  // Receives into the session for `seconds` after a warm-up; stops when `budget` datagrams are in.
  Result Component(int streams, double warmUp, double seconds, std::uint64_t budget = 0) {
    std::unique_ptr<tavrotest::TestAcquisition> s;
    {
      CriticalSection::Guard hold(device_->lock());
      s = std::make_unique<tavrotest::TestAcquisition>(*channels_[0]);
      for (int id = 1; id < streams; ++id) s->AddChannel(*channels_[id]);
      s->Start();
    }
    Result r;
    std::uint64_t gaps = 0;
    std::vector<bool> seen(6438, warmUp > 0);
    std::uint64_t lostBefore = 0;
    double cpuStart = 0;
    double first = 0;
    double last = 0;
    const double begin = Seconds();
    bool counting = false;
    for (double now = begin; now < begin + warmUp + seconds; now = Seconds()) {
      if (!counting && now >= begin + warmUp) {
        counting = true;
        CriticalSection::Guard hold(device_->lock());
        lostBefore = s->packetsLost();
        cpuStart = tavrobench::ProcessCpuSeconds();
        first = now;
      }
      if (s->WaitForData(100) == 0) {
        if (budget != 0 && r.datagrams > 0) break;  // the blast is over
        continue;
      }
      CriticalSection::Guard hold(device_->lock());
      for (std::uint32_t n = s->BuffersAcquired(); n > 0; --n) {
        std::unique_ptr<tavro::DataBuffer> b = s->FetchNextBuffer();
        if (counting) {
          ++r.datagrams;
          // A stream's first datagram after the start is not continued either.
          if (!b->request().continued && seen[b->request().streamId]) ++gaps;
          seen[b->request().streamId] = true;
          last = Seconds();
        }
      }
    }
    {
      CriticalSection::Guard hold(device_->lock());
      r.lost = s->packetsLost() - lostBefore;
      if (gaps > r.lost) r.lost = gaps;  // a gap of 400 or more is not counted by packetsLost
      s.reset();
    }
    const double elapsed = budget != 0 ? last - first : seconds;
    r.rate = elapsed > 0 ? r.datagrams / elapsed : 0;
    r.cpuMicroseconds = r.datagrams ? (tavrobench::ProcessCpuSeconds() - cpuStart) * 1e6 / r.datagrams : 0;
    return r;
  }

  Result Bare(int streams, double warmUp, double seconds, bool blast = false) {
    tavrobench::BareReceiver bare(device_->dataAddress());
    {
      CriticalSection::Guard hold(device_->lock());
      device_->SendChannelSet(SetOf(streams));
      device_->SendCommand(tavro::ControlCommand::StartHeadstageAcquisition);
    }
    bare.Send(0x03);
    const double cpuStart = tavrobench::ProcessCpuSeconds();
    ReceiveCount c = bare.Run(warmUp, seconds, blast);
    Result r;
    r.datagrams = c.datagrams;
    r.lost = c.gaps;
    r.rate = blast ? (c.last > c.first ? c.datagrams / (c.last - c.first) : 0) : c.datagrams / seconds;
    r.cpuMicroseconds = c.datagrams ? (tavrobench::ProcessCpuSeconds() - cpuStart) * 1e6 / c.datagrams : 0;
    CriticalSection::Guard hold(device_->lock());
    device_->SendCommand(tavro::ControlCommand::StopHeadstageAcquisition);
    return r;
  }

  tavrotest::SimulatorControl& sim() { return sim_; }

 private:
  Options options_;
  tavrotest::SimulatorControl sim_;
  std::wstring deviceName_;
  std::unique_ptr<tavro::TavroDevice> device_;
  std::vector<std::unique_ptr<tavro::TavroChannel>> channels_;
};

void Print(const char* what, double offered, const Result& r) {
  std::printf("  %-10s offered %9.0f/s  delivered %9.0f/s  lost %7llu  cpu %6.2f us/datagram\n", what, offered,
              r.rate, static_cast<unsigned long long>(r.lost), r.cpuMicroseconds);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--address") o.address = argv[i + 1];
    else if (key == "--seconds") o.seconds = std::atof(argv[i + 1]);
    else if (key == "--blast") o.blast = std::atoi(argv[i + 1]);
    else if (key == "--streams") {
      std::stringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');) o.streams.push_back(std::atoi(n.c_str()));
    } else {
      std::fprintf(stderr, "usage: datapath_bench [--address A] [--seconds T] [--streams N,N,...] [--blast COUNT]\n");
      std::exit(2);
    }
  }
  if (o.streams.empty()) o.streams = {1000, 2000, 3000, 4000, 4500, 5000, 5500, 6000, 6400};
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  try {
    tavro::WinsockStartup winsock;
    Bench bench(options);
    std::printf("real time, 1500-byte datagrams, %.1f s per run\n", options.seconds);
    double bestComponent = 0;
    double bestBare = 0;
    for (int streams : options.streams) {
      const double offered = streams * 25000.0 / 744.0;
      std::printf("%d streams\n", streams);
      bench.sim().Command("rate realtime");
      Result c = bench.Component(streams, 0.5, options.seconds);
      Print("component", offered, c);
      Result b = bench.Bare(streams, 0.5, options.seconds);
      Print("bare loop", offered, b);
      if (c.lost == 0 && c.rate > bestComponent) bestComponent = c.rate;
      if (b.lost == 0 && b.rate > bestBare) bestBare = b.rate;
    }
    std::printf("highest rate with zero loss: component %.0f/s, bare loop %.0f/s, ratio %.2f\n", bestComponent,
                bestBare, bestBare > 0 ? bestComponent / bestBare : 0.0);
    std::printf("blast of %d datagrams, as fast as the simulator sends\n", options.blast);
    for (int streams : {1, 64}) {
      bench.sim().Command("rate blast " + std::to_string(options.blast));
      Result c = bench.Component(streams, 0, 30, options.blast);
      bench.sim().Command("rate blast " + std::to_string(options.blast));
      Result b = bench.Bare(streams, 0, 30, true);
      std::printf("%d stream%s\n", streams, streams == 1 ? "" : "s");
      Print("component", 0, c);
      Print("bare loop", 0, b);
      std::printf("  ratio %.2f\n", b.rate > 0 ? c.rate / b.rate : 0.0);
    }
  } catch (const tavro::MzException& e) {
    std::fprintf(stderr, "datapath_bench: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
