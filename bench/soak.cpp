// tavro-soak: a long run of one session with three acquisitions (a headstage acquisition of four
// channels, the front-panel analog input, the six digital ports) against a simulator that puts
// seeded random faults into its streams and replies: drops, bursts of drops, duplicates, swaps,
// truncation, corrupted headers, sequence restarts, oversize datagrams and slow replies.
//
// The run is a series of rounds. Each round draws a fault plan, starts the three acquisitions,
// lets them stream for a few seconds while a thread per acquisition fetches and checks every
// buffer, stops them and drains what is left. Then, per stream, it replays what the simulator
// sent (the plan applied to as many datagrams as the simulator reports sent) through the
// router's rule, and compares: the buffers received, in order, with their time stamps and
// continuity flags; every sample against the simulator's sample function; the lost-datagram
// count of each acquisition; and the failed fetches against the oversize datagrams sent.
//
//   tavro-soak --address A [--seconds N | --minutes N] [--seed S]
// A tavro-sim must be serving on A (its management port on). Prints one line per round and the
// figures of the whole run; exits 1 on any mismatch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "foundation/winsock_startup.h"
#include "modules/tavro_channel.h"
#include "sim/sample_function.h"
#include "soak_model.h"
#include "streaming/data_buffer.h"
#include "streaming/digital_input_streaming.h"
#include "streaming/headstage_acquisition.h"
#include "streaming/panel_analog_input_acquisition.h"
#include "support/simulator_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrosoak::Arrival;
using tavrosoak::StreamPlan;

// What one acquisition's thread saw in a round.
struct Received {
  std::map<std::uint32_t, std::vector<Arrival>> byStream;
  std::uint64_t samples = 0;
  std::uint64_t failedFetches = 0;
  std::vector<std::string> wrongSamples;
};

// One acquisition and the thread that fetches its buffers while the round runs.
class Reader {
 public:
  Reader(tavro::TavroDevice& device, std::unique_ptr<tavro::InputStreaming> streaming)
      : device_(device), streaming_(std::move(streaming)) {}

  tavro::InputStreaming& streaming() { return *streaming_; }

  // Called before the acquisition starts, so that the thread is there when the first datagram
  // comes. Results and stop flag are reset before the thread exists, so neither can carry over
  // from the round before.
  void Begin() {
    received_ = Received{};
    stop_ = false;
    thread_ = std::thread([this] { Fetch(); });
  }
  // After the acquisition has stopped: fetches until nothing more comes, then returns the round.
  Received End() {
    // Once the thread is joined nothing else touches received_, so it can be moved out without a
    // lock.
    stop_ = true;
    thread_.join();
    return std::move(received_);
  }

 private:
  // Waits for queued buffers, then fetches and checks them one by one. After the stop flag is set
  // it goes on until three waits in a row found nothing, so that buffers still queued at the stop
  // aren't missed. quiet counts only after the stop, and goes back to 0 when data comes.
  void Fetch() {
    int quiet = 0;
    while (!stop_ || quiet < 3) {
      std::uint32_t queued = 0;
      try {
        queued = streaming_->WaitForData(100);
      } catch (const tavro::LastError&) {
        ++received_.failedFetches;  // an oversize datagram's receive failed
        continue;
      }
      if (queued == 0) {
        if (stop_) ++quiet;
        continue;
      }
      quiet = 0;
      for (; queued > 0; --queued) {
        std::unique_ptr<tavro::DataBuffer> buffer;
        try {
          // The main thread starts and stops acquisitions under the same lock. It's held for one
          // buffer at a time and released before Check, so that comparing samples doesn't hold up
          // Start or Stop.
          tavro::CriticalSection::Guard hold(device_.lock());
          buffer = streaming_->FetchNextBuffer();
        } catch (const tavro::LastError&) {
          ++received_.failedFetches;
          // The rest of the queued count is given up; the next wait reports anew what is there.
          break;
        }
        Check(*buffer);
      }
    }
  }

  // Records the buffer's place in its stream and compares its samples with the simulator's sample
  // functions. These give the wanted value from the stream and sample number alone, so no sent
  // data has to be kept.
  void Check(const tavro::DataBuffer& buffer) {
    const tavro::ReceiveRequest& r = buffer.request();
    received_.byStream[r.streamId].push_back({r.timestamp, r.sequence, r.continued});
    const std::uint8_t* payload = r.Payload();
    const std::uint32_t count = buffer.DataSize() / 2;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint16_t got = static_cast<std::uint16_t>(payload[2 * i] | payload[2 * i + 1] << 8);
      // The time stamp is the number of the buffer's first sample. With panel frames of 32
      // samples, n = 70 is input 6 of frame 2.
      const std::uint32_t n = r.timestamp + i;
      // Front-panel frames are reordered when fetched: input j of frame f is at position j.
      const std::uint16_t want = r.streamId == tavrosim::kPanelAnalogStreamId
                                     ? tavrosim::PanelSample(n / tavrosim::kPanelFrameSamples,
                                                             n % tavrosim::kPanelFrameSamples)
                                     : tavrosim::StreamSample(r.streamId, n);
      // Five examples per acquisition and round are enough to show an error; the comparison goes
      // on, but further ones aren't recorded.
      if (got != want && received_.wrongSamples.size() < 5) {
        received_.wrongSamples.push_back("stream " + std::to_string(r.streamId) + " sample " + std::to_string(n) +
                                         ": " + std::to_string(got) + " for " + std::to_string(want));
      }
    }
    received_.samples += count;
  }

  tavro::TavroDevice& device_;
  std::unique_ptr<tavro::InputStreaming> streaming_;
  std::thread thread_;
  // Written by the main thread and read by the fetching one, hence atomic.
  std::atomic<bool> stop_{false};
  Received received_;
};

struct Figures {
  std::uint64_t rounds = 0, datagramsSent = 0, buffers = 0, samples = 0, lostCounted = 0, lostModel = 0;
  std::uint64_t faults = 0, slowRounds = 0, oversize = 0, failedFetches = 0, mismatches = 0;
};

// Seeded draws of one round's faults: for each stream, up to two faults of random kinds at random
// places. Slow replies for some rounds.
std::vector<tavrosim::DataFault> DrawFaults(std::mt19937& random, const std::vector<std::uint32_t>& streams) {
  using tavrosim::DataFaultKind;
  // Drop is listed twice, so it is drawn in 2 of 11 cases.
  static const DataFaultKind kKinds[] = {DataFaultKind::Drop,     DataFaultKind::Drop,     DataFaultKind::Duplicate,
                                         DataFaultKind::Swap,     DataFaultKind::Truncate, DataFaultKind::Version,
                                         DataFaultKind::Marker,   DataFaultKind::PayloadType,
                                         DataFaultKind::StreamId, DataFaultKind::Oversize, DataFaultKind::RestartSequence};
  // Both bounds are included. The draws share one generator, so an added, removed or moved draw
  // changes what a seed gives from there on.
  auto draw = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  std::vector<tavrosim::DataFault> faults;
  for (std::uint32_t stream : streams) {
    for (std::uint64_t n = draw(0, 2); n > 0; --n) {
      tavrosim::DataFault fault;
      fault.kind = kKinds[draw(0, std::size(kKinds) - 1)];
      fault.stream = stream;
      // At 25 kHz and 744 samples a datagram, a headstage or digital stream sends about 34
      // datagrams a second, some 67 to 269 in a round of 2 to 8 s. A fault may thus start after a
      // short round has ended, or a burst outlast it.
      fault.from = draw(0, 150);
      // A burst: a run of neighbours; otherwise single datagrams a few apart.
      const bool burst = fault.kind == DataFaultKind::Drop && draw(0, 1) == 0;
      fault.count = burst ? draw(2, 450) : draw(1, 8);
      fault.every = burst ? 1 : draw(1, 20);
      // Truncation draws 0 to 13 bytes, less than a 12-byte header and one sample. Oversize for
      // the panel runs from 12 + 64 * 24 = 1548 to 12 + 64 * 31 = 1996 bytes, 64 being a frame of
      // 32 two-byte samples; other streams start at 1501, just over the usual 1500.
      fault.value = fault.kind == DataFaultKind::Truncate   ? static_cast<std::uint32_t>(draw(0, 13))
                    // The front-panel stream carries whole frames of 32 samples, oversize too.
                    : fault.kind == DataFaultKind::Oversize
                        ? static_cast<std::uint32_t>(stream == tavrosim::kPanelAnalogStreamId ? 12 + 64 * draw(24, 31)
                                                                                               : draw(1501, 2048))
                    : fault.kind == DataFaultKind::Version  ? 0x40
                    : fault.kind == DataFaultKind::PayloadType ? 0x63
                    : fault.kind == DataFaultKind::StreamId    ? 6438
                                                               : 0;
      faults.push_back(fault);
    }
  }
  return faults;
}

// The simulator's control takes faults as text, for example "drop stream=320 from=10 count=2
// every=1 value=0". The fault must name a stream, since f.stream is read without a test;
// DrawFaults always sets it.
std::string FaultText(const tavrosim::DataFault& f) {
  // Indexed by the numeric value of the kind, so the order must be that of DataFaultKind.
  static const char* const kNames[] = {"drop",   "duplicate",    "swap",      "truncate", "version",
                                       "marker", "payload-type", "stream-id", "oversize", "restart-sequence"};
  return std::string(kNames[static_cast<int>(f.kind)]) + " stream=" + std::to_string(*f.stream) +
         " from=" + std::to_string(f.from) + " count=" + std::to_string(f.count) + " every=" + std::to_string(f.every) +
         " value=" + std::to_string(f.value);
}

// Prepares simulator, device and the three acquisitions once, then repeats rounds until the time
// is up. The time is looked at only between rounds, so a run ends a little late; with 0 seconds
// there is no round and the result is 0.
int Run(const std::string& address, double seconds, unsigned seed) {
  tavro::WinsockStartup winsock;
  tavrotest::SimulatorControl sim(address);
  sim.Reset();
  sim.SetHeadstage(1, {2, 0x11, 1, 0x0102});
  sim.SetRealTime();

  const std::wstring name(address.begin(), address.end());
  tavro::TavroDevice device(name.c_str(), tavro::kDevicePort, tavro::kDevicePort);
  // The channels outlive the acquisitions that refer to them.
  std::unique_ptr<tavro::TavroModule> headstage = device.OpenModule(L"Headstage1");
  std::unique_ptr<tavro::TavroModule> panel = device.OpenModule(L"PanelAnalogInput");
  std::unique_ptr<tavro::TavroModule> digital = device.OpenModule(L"PanelDigitalIO");
  std::vector<std::unique_ptr<tavro::TavroChannel>> channels;
  // Keeps the channel and returns a reference to it. The vector holds pointers, so the reference
  // stays good when the vector grows.
  auto open = [&](tavro::TavroModule& module, const wchar_t* channel) -> tavro::TavroChannel& {
    channels.push_back(module.OpenChannel(channel));
    return *channels.back();
  };

  std::vector<std::unique_ptr<Reader>> readers;
  std::vector<std::vector<std::uint32_t>> streamsOf;
  {
    tavro::CriticalSection::Guard hold(device.lock());
    auto head = std::make_unique<tavro::TavroHeadstageAcquisition>(
        dynamic_cast<tavro::HeadstageChannel&>(open(*headstage, L"ai1")));
    for (const wchar_t* c : {L"ai2", L"ai17", L"ai64"}) head->AddChannel(open(*headstage, c));
    auto front = std::make_unique<tavro::PanelAnalogInputAcquisition>(
        dynamic_cast<tavro::PanelAnalogInputChannel&>(open(*panel, L"ai1-ai32")));
    auto ports = std::make_unique<tavro::DigitalInputStreamingPanelDIO>(
        dynamic_cast<tavro::PanelDigitalIOChannel&>(open(*digital, L"port1")));
    for (const wchar_t* c : {L"port2", L"port3", L"port4", L"port5", L"port6"}) ports->AddChannel(open(*digital, c));
    for (tavro::InputStreaming* s : {static_cast<tavro::InputStreaming*>(head.get()),
                                     static_cast<tavro::InputStreaming*>(front.get()),
                                     static_cast<tavro::InputStreaming*>(ports.get())}) {
      // Channel IDs double as stream identifiers. They are collected here, before the acquisitions
      // move into their readers.
      std::vector<std::uint32_t> ids;
      for (tavro::TavroChannel* c : s->channels()) ids.push_back(c->ID());
      streamsOf.push_back(ids);
    }
    // Headstage, panel, digital: readers, streamsOf and samplesPerDatagram share this order, and
    // the comparison below relies on it with its one index a.
    readers.push_back(std::make_unique<Reader>(device, std::move(head)));
    readers.push_back(std::make_unique<Reader>(device, std::move(front)));
    readers.push_back(std::make_unique<Reader>(device, std::move(ports)));
  }
  const std::size_t samplesPerDatagram[] = {744, 736, 744};  // the simulator's defaults per kind

  std::mt19937 random(seed);
  Figures total;
  const auto began = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - began).count() < seconds) {
    // The low 16 bits of the draw, so a round may start close to the wrap from 65535 to 0.
    // Simulator and replay must get the same number.
    const std::uint16_t startSequence = static_cast<std::uint16_t>(random());
    const bool slow = random() % 3 == 0;
    const auto delay = std::chrono::milliseconds(slow ? 50 + random() % 700 : 0);
    std::vector<std::uint32_t> allStreams;
    for (const auto& ids : streamsOf) allStreams.insert(allStreams.end(), ids.begin(), ids.end());
    const std::vector<tavrosim::DataFault> faults = DrawFaults(random, allStreams);
    // The old plan goes first, or its faults would act in this round too and the replay wouldn't
    // know them.
    sim.ClearDataFaults();
    for (const auto& f : faults) sim.AddDataFault(FaultText(f));
    sim.SetStartSequence(startSequence);
    sim.SetReplyDelay(delay);
    sim.ClearRequests();
    // Taken when the plan is set and nothing streams yet. The simulator's counters run on through
    // the rounds, so a round's share is the difference between two snapshots.
    const tavrotest::SimulatorState before = sim.State();

    std::vector<std::uint64_t> lostBefore;
    for (auto& reader : readers) {
      lostBefore.push_back(reader->streaming().packetsLost());
      reader->Begin();
    }
    // The lock is taken anew per acquisition, leaving the readers gaps to fetch in.
    for (auto& reader : readers) {
      tavro::CriticalSection::Guard hold(device.lock());
      reader->streaming().Start();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 + random() % 6000));
    for (auto& reader : readers) {
      tavro::CriticalSection::Guard hold(device.lock());
      reader->streaming().Stop();
    }
    std::vector<Received> rounds;
    // Only after all three have stopped: End waits until its thread finds nothing more, which a
    // running acquisition would put off.
    for (auto& reader : readers) rounds.push_back(reader->End());
    // Read after the drain, so that what was sent up to the stop is in the counters as well as in
    // the buffers.
    const tavrotest::SimulatorState after = sim.State();

    std::uint64_t mismatches = 0, oversize = 0, failed = 0, sent = 0, lostModel = 0, lostCounted = 0, buffers = 0;
    for (std::size_t a = 0; a < readers.size(); ++a) {
      std::uint64_t modelLost = 0;
      for (std::uint32_t id : streamsOf[a]) {
        const std::uint64_t sentNow = after.sentPerStream.count(id) ? after.sentPerStream.at(id) : 0;
        const std::uint64_t sentBefore = before.sentPerStream.count(id) ? before.sentPerStream.at(id) : 0;
        StreamPlan plan{id, samplesPerDatagram[a], startSequence, faults};
        // The replay works from the number really sent, since the length of a round in datagrams
        // isn't fixed: 100 before and 350 after means 250 to replay.
        const tavrosoak::Outcome model = tavrosoak::Replay(plan, sentNow - sentBefore);
        modelLost += model.lost;
        oversize += model.oversize;
        sent += sentNow - sentBefore;
        if (!model.reachedSent) {
          ++mismatches;
          std::printf("  MISMATCH stream %u: the plan cannot put %llu datagrams on the wire\n", id,
                      static_cast<unsigned long long>(sentNow - sentBefore));
        }
        // operator[] makes an empty list for a stream that brought nothing, which is then compared
        // as 0 buffers.
        const std::vector<Arrival>& got = rounds[a].byStream[id];
        buffers += got.size();
        if (got != model.accepted) {
          ++mismatches;
          std::printf("  MISMATCH stream %u: %zu buffers received, %zu expected", id, got.size(), model.accepted.size());
          // Looks only as far as both lists go. If one is just the start of the other, the two
          // lengths printed above tell the difference.
          for (std::size_t i = 0; i < std::min(got.size(), model.accepted.size()); ++i) {
            if (!(got[i] == model.accepted[i])) {
              std::printf("; first difference at %zu: time %u seq %u cont %d, expected time %u seq %u cont %d", i,
                          got[i].timestamp, got[i].sequence, got[i].continued, model.accepted[i].timestamp,
                          model.accepted[i].sequence, model.accepted[i].continued);
              break;
            }
          }
          std::printf("\n");
        }
      }
      // An acquisition has one loss counter for its streams together, so it is compared with the
      // sum over its streams.
      const std::uint64_t counted = readers[a]->streaming().packetsLost() - lostBefore[a];
      if (counted != modelLost) {
        ++mismatches;
        std::printf("  MISMATCH acquisition %zu: %llu lost counted, %llu expected\n", a,
                    static_cast<unsigned long long>(counted), static_cast<unsigned long long>(modelLost));
      }
      for (const std::string& wrong : rounds[a].wrongSamples) {
        ++mismatches;
        std::printf("  MISMATCH %s\n", wrong.c_str());
      }
      lostModel += modelLost;
      lostCounted += counted;
      failed += rounds[a].failedFetches;
      total.samples += rounds[a].samples;
    }
    // Compared over the three acquisitions together: one failed fetch is expected per oversize
    // datagram, and a failed fetch isn't assigned to a stream.
    if (failed != oversize) {
      ++mismatches;
      std::printf("  MISMATCH %llu failed fetches, %llu oversize datagrams sent\n",
                  static_cast<unsigned long long>(failed), static_cast<unsigned long long>(oversize));
    }
    ++total.rounds;
    total.datagramsSent += sent;
    total.buffers += buffers;
    total.lostCounted += lostCounted;
    total.lostModel += lostModel;
    total.faults += faults.size();
    total.slowRounds += slow ? 1 : 0;
    total.oversize += oversize;
    total.failedFetches += failed;
    total.mismatches += mismatches;
    std::printf("round %llu: %zu faults, reply delay %lld ms, %llu datagrams sent, %llu buffers, %llu lost "
                "(model %llu), %llu oversize, %llu mismatches\n",
                static_cast<unsigned long long>(total.rounds), faults.size(), static_cast<long long>(delay.count()),
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(buffers),
                static_cast<unsigned long long>(lostCounted), static_cast<unsigned long long>(lostModel),
                static_cast<unsigned long long>(oversize), static_cast<unsigned long long>(mismatches));
    // Output to a file or pipe is buffered, so without this a long run would show its rounds late.
    std::fflush(stdout);
  }
  sim.SetReplyDelay(std::chrono::milliseconds(0));
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("soak: %.0f s, seed %u, %llu rounds, %llu faults (%llu oversize), %llu slow-reply rounds; "
              "%llu datagrams sent, %llu buffers received and checked, %llu samples checked; "
              "lost %llu counted, %llu by the model; %llu failed fetches; %llu mismatches\n",
              elapsed, seed, static_cast<unsigned long long>(total.rounds), static_cast<unsigned long long>(total.faults),
              static_cast<unsigned long long>(total.oversize), static_cast<unsigned long long>(total.slowRounds),
              static_cast<unsigned long long>(total.datagramsSent), static_cast<unsigned long long>(total.buffers),
              static_cast<unsigned long long>(total.samples), static_cast<unsigned long long>(total.lostCounted),
              static_cast<unsigned long long>(total.lostModel), static_cast<unsigned long long>(total.failedFetches),
              static_cast<unsigned long long>(total.mismatches));
  return total.mismatches == 0 ? 0 : 1;
}

}  // namespace

// Exit codes: 0 for a run without mismatch, 1 for mismatches or an exception, 2 for wrong
// arguments.
int main(int argc, char** argv) {
  std::string address;
  double seconds = 60;
  unsigned seed = 1;
  // Options come in pairs with their value. An unknown one empties the address and ends the loop,
  // which leads to the usage text.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--address") address = argv[i + 1];
    else if (option == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (option == "--minutes") seconds = 60 * std::atof(argv[i + 1]);
    else if (option == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 0));
    else address.clear(), i = argc;
  }
  if (address.empty()) {
    std::fprintf(stderr, "usage: tavro-soak --address A [--seconds N | --minutes N] [--seed S]\n");
    return 2;
  }
  try {
    return Run(address, seconds, seed);
  } catch (const tavro::MzException& e) {
    std::fprintf(stderr, "tavro-soak: %s\n", e.message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavro-soak: %s\n", e.what());
  }
  return 1;
}
