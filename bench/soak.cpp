// tavro-soak: a long run of one device's three acquisitions (four channels of a 64-channel
// headstage, the front-panel analog input, the six digital ports) against a simulator that puts
// seeded random faults into its streams and replies: drops, bursts of drops, duplicates, swaps,
// truncation, corrupted headers, sequence restarts, oversize datagrams and slow replies. The
// acquisitions are read through the public read paths (soak_readers.h): natively the SDK's, each
// acquisition of a round read by blocks or buffer by buffer as the round draws, block consumers
// pausing at random, at times for longer than their buffer; built for Windows, the automation
// server's ReadBlock.
//
// The run is a series of rounds. Each round draws a fault plan, makes the three acquisitions,
// starts them, lets them stream for a few seconds while each reader takes and keeps what it
// reads, stops them and reads what is left. Then, per stream, it replays what the simulator sent
// (the plan applied to as many datagrams as the simulator reports sent) through the router's
// rule, and compares:
// - read buffer by buffer: the buffers, in order, with their time stamps, continuity flags and
//   sizes; every sample against the simulator's sample function; the datagrams lost; the rows
//   refused as repeated or old;
// - read by blocks: every row of every column, placed on the run's time line, against the
//   datagrams the model says arrived: the device's sample where one did, zeros listed as filled
//   where none did, zeros listed as overrun where the reader fell behind its buffer; the rows
//   given up against the reader's own count of them, and against its pauses (none when it never
//   paused for as long as its buffer can bear, some when it paused for longer); the rows
//   dropped; the rows filled;
// - the failed receives against the oversize datagrams sent.
//
//   tavro-soak --address A [--seconds N | --minutes N] [--seed S]
// A tavro-sim must be serving on A (its management port on). Prints one line per round and the
// figures of the whole run; exits 1 on any mismatch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/winsock_startup.h"
#include "sim/sample_function.h"
#include "soak_model.h"
#include "soak_readers.h"
#include "soak_rows.h"
#include "support/simulator_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrosoak::Kind;
using tavrosoak::RoundReading;
using tavrosoak::StreamPlan;

// The simulator's samples per datagram, by acquisition.
std::size_t SamplesPerDatagram(Kind kind) { return kind == Kind::PanelAnalog ? 736 : 744; }
const char* NameOf(Kind kind) {
  return kind == Kind::Headstage ? "headstage" : kind == Kind::PanelAnalog ? "panel" : "digital";
}

struct Figures {
  std::uint64_t rounds = 0, datagramsSent = 0, faults = 0, slowRounds = 0, oversize = 0, failedReceives = 0;
  std::uint64_t bufferReads = 0, buffers = 0, samples = 0, lostCounted = 0, lostModel = 0;
  std::uint64_t blockReads = 0, rows = 0, filledRows = 0, overrunRows = 0, overrunCounted = 0, overrunReads = 0;
  std::uint64_t longPauses = 0, droppedRows = 0, droppedModel = 0, mismatches = 0;
};

// Prints one mismatch of acquisition `kind` and counts it.
void Mismatch(std::uint64_t& mismatches, Kind kind, const std::string& what) {
  ++mismatches;
  std::printf("  MISMATCH %s: %s\n", NameOf(kind), what.c_str());
}

// Seeded draws of one round's faults: for each stream, up to two faults of random kinds at random
// places. A stream of `quiet` draws none: an acquisition that keeps one stream whole never falls
// silent as a whole, which would end its run as lost. Slow replies for some rounds.
std::vector<tavrosim::DataFault> DrawFaults(std::mt19937& random, const std::vector<std::uint32_t>& streams,
                                            const std::set<std::uint32_t>& quiet) {
  using tavrosim::DataFaultKind;
  static const DataFaultKind kKinds[] = {DataFaultKind::Drop,     DataFaultKind::Drop,     DataFaultKind::Duplicate,
                                         DataFaultKind::Swap,     DataFaultKind::Truncate, DataFaultKind::Version,
                                         DataFaultKind::Marker,   DataFaultKind::PayloadType,
                                         DataFaultKind::StreamId, DataFaultKind::Oversize, DataFaultKind::RestartSequence};
  auto draw = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  std::vector<tavrosim::DataFault> faults;
  for (std::uint32_t stream : streams) {
    if (quiet.count(stream)) continue;
    for (std::uint64_t n = draw(0, 2); n > 0; --n) {
      tavrosim::DataFault fault;
      fault.kind = kKinds[draw(0, std::size(kKinds) - 1)];
      fault.stream = stream;
      fault.from = draw(0, 150);
      // A burst: a run of neighbours; otherwise single datagrams a few apart.
      const bool burst = fault.kind == DataFaultKind::Drop && draw(0, 1) == 0;
      fault.count = burst ? draw(2, 450) : draw(1, 8);
      fault.every = burst ? 1 : draw(1, 20);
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

// Compares what one reader of one round read with the model of its streams.
class RoundCheck {
 public:
  RoundCheck(Kind kind, Figures& total) : kind_(kind), total_(total) {}

  // A failed receive fails the read of whichever acquisition of the session routes it: the
  // round's readers together have as many as the model's oversize datagrams (RoundFailures).
  void Compare(RoundReading& reading, tavrosoak::SoakReader& reader, const std::vector<tavrosoak::Outcome>& models) {
    if (reading.byBuffers) {
      CompareBuffers(reading, models);
    } else {
      CompareBlocks(reading, reader, models);
    }
    for (const std::string& failure : reading.failures) Mismatch(mismatches, kind_, failure);
    for (const tavrosoak::Outcome& model : models) oversize += model.oversize;
    failedReceives = reading.failedReceives;
    failedReceivesKnown = reading.failedReceivesKnown;
  }

  std::uint64_t mismatches = 0;
  std::uint64_t oversize = 0, failedReceives = 0;
  bool failedReceivesKnown = true;
  std::string summary;

 private:
  void CompareBuffers(const RoundReading& reading, const std::vector<tavrosoak::Outcome>& models) {
    std::uint64_t lostModel = 0, buffers = 0;
    for (std::size_t s = 0; s < reading.streams.size(); ++s) {
      const std::uint32_t id = reading.streams[s].id;
      const tavrosoak::Outcome& model = models[s];
      lostModel += model.lost;
      const auto found = reading.arrivals.find(id);
      const std::vector<tavrosoak::Arrival> none;
      const std::vector<tavrosoak::Arrival>& got = found == reading.arrivals.end() ? none : found->second;
      buffers += got.size();
      if (got != model.accepted) {
        std::string what = "stream " + std::to_string(id) + ": " + std::to_string(got.size()) + " buffers received, " +
                           std::to_string(model.accepted.size()) + " expected";
        for (std::size_t i = 0; i < std::min(got.size(), model.accepted.size()); ++i) {
          if (got[i] == model.accepted[i]) continue;
          const tavrosoak::Arrival& g = got[i];
          const tavrosoak::Arrival& m = model.accepted[i];
          what += "; first difference at " + std::to_string(i) + ": time " + std::to_string(g.timestamp) + " seq " +
                  std::to_string(g.sequence) + " cont " + std::to_string(g.continued) + " samples " + std::to_string(g.samples) +
                  ", expected time " + std::to_string(m.timestamp) + " seq " + std::to_string(m.sequence) + " cont " +
                  std::to_string(m.continued) + " samples " + std::to_string(m.samples);
          break;
        }
        Mismatch(mismatches, kind_, what);
      }
      CompareDropped(id, reading.rowsDropped, s, model.refusedSamples / reading.streams[s].columns);
    }
    for (const std::string& wrong : reading.wrongSamples) Mismatch(mismatches, kind_, wrong);
    if (reading.lostCounted != lostModel) {
      Mismatch(mismatches, kind_, std::to_string(reading.lostCounted) + " lost counted, " + std::to_string(lostModel) + " expected");
    }
    ++total_.bufferReads;
    total_.buffers += buffers;
    total_.samples += reading.samplesChecked;
    total_.lostCounted += reading.lostCounted;
    total_.lostModel += lostModel;
    summary = std::string(NameOf(kind_)) + " by buffers: " + std::to_string(buffers) + " buffers, " +
              std::to_string(reading.lostCounted) + " lost (model " + std::to_string(lostModel) + ")";
  }

  void CompareBlocks(RoundReading& reading, tavrosoak::SoakReader& reader, const std::vector<tavrosoak::Outcome>& models) {
    std::vector<tavrosoak::StreamRows> streams;
    bool delivered = false;
    for (std::size_t s = 0; s < reading.streams.size(); ++s) {
      streams.push_back({reading.streams[s].id, reading.streams[s].columns, models[s].accepted, models[s].refusedSamples});
      delivered = delivered || !models[s].accepted.empty();
    }
    tavrosoak::RowModel model(std::move(streams), kind_ == Kind::PanelAnalog ? tavrosim::kPanelFrameSamples : 1);
    if (!reading.row0Timestamp) {
      if (delivered) Mismatch(mismatches, kind_, "no row was read, though the device delivered");
      summary = std::string(NameOf(kind_)) + " by " + reading.way + ": no rows";
      return;
    }
    model.Anchor(*reading.row0Timestamp);
    reader.Complete(reading, model.endRow());
    const tavrosoak::RowCheck check = tavrosoak::CheckBlocks(model, reading.blocks);
    mismatches += check.mismatchCount;
    for (const std::string& what : check.mismatches) std::printf("  MISMATCH %s: %s\n", NameOf(kind_), what.c_str());
    std::uint64_t filled = 0;
    for (std::size_t s = 0; s < model.streams(); ++s) {
      filled += check.filledRows[s];
      CompareDropped(model.stream(s).id, reading.rowsDropped, s, model.Dropped(s));
      if (check.overrunRows == 0 && s < reading.rowsFilled.size() && reading.rowsFilled[s] != check.filledRows[s]) {
        Mismatch(mismatches, kind_, "stream " + std::to_string(model.stream(s).id) + ": " + std::to_string(reading.rowsFilled[s]) +
                                        " rows filled by its count, " + std::to_string(check.filledRows[s]) + " found");
      }
    }
    if (reading.overrunCounted && *reading.overrunCounted != check.overrunRows) {
      Mismatch(mismatches, kind_, std::to_string(*reading.overrunCounted) + " rows given up by the reader's count, " +
                                      std::to_string(check.overrunRows) + " found zero in every column");
    }
    // The rows held beside a silent stream's lag, with room to spare: pauses within that never
    // lose a row; a pause longer than the whole buffer must.
    const double bearable = reading.bufferSeconds - 2.5;
    if (reading.longestPause < bearable && check.overrunRows != 0) {
      Mismatch(mismatches, kind_, std::to_string(check.overrunRows) + " rows given up, though the reader paused " +
                                      std::to_string(reading.longestPause) + " s at the most");
    }
    // A pause fills the buffer only with the rows that arrive during it; a stream the device left
    // silent (a burst of drops, filled once the stream goes on) brings none for that long.
    const double silence = static_cast<double>(model.LongestGap()) / reading.rowsPerSecond;
    const bool longPause = reading.longestPause - silence > reading.bufferSeconds + 0.5;
    if (longPause && check.overrunRows == 0) {
      Mismatch(mismatches, kind_, "no row given up, though the reader paused " + std::to_string(reading.longestPause) +
                                      " s with a buffer of " + std::to_string(reading.bufferSeconds) +
                                      " s while no stream was silent for more than " + std::to_string(silence) + " s");
    }
    ++total_.blockReads;
    total_.rows += check.rows;
    total_.filledRows += filled;
    total_.overrunRows += check.overrunRows;
    total_.overrunCounted += reading.overrunCounted.value_or(0);
    total_.overrunReads += check.overrunRows != 0;
    total_.longPauses += longPause;
    summary = std::string(NameOf(kind_)) + " by " + reading.way + ": " + std::to_string(check.rows) + " rows, " +
              std::to_string(filled) + " filled, " + std::to_string(check.overrunRows) + " given up (longest pause " +
              std::to_string(static_cast<int>(reading.longestPause * 1000)) + " ms)";
  }

  void CompareDropped(std::uint32_t id, const std::vector<std::uint64_t>& counted, std::size_t s, std::uint64_t expected) {
    if (s >= counted.size()) return;  // the reader does not say
    total_.droppedModel += expected;
    total_.droppedRows += counted[s];
    if (counted[s] != expected) {
      Mismatch(mismatches, kind_, "stream " + std::to_string(id) + ": " + std::to_string(counted[s]) + " rows dropped by its count, " +
                                      std::to_string(expected) + " expected");
    }
  }

  const Kind kind_;
  Figures& total_;
};

int Run(const std::string& address, double seconds, unsigned seed) {
  tavro::WinsockStartup winsock;  // for the simulator's management connection
  tavrotest::SimulatorControl sim(address);
  sim.Reset();
  sim.SetHeadstage(1, {2, 0x11, 1, 0x0102});
  sim.SetRealTime();
  std::unique_ptr<tavrosoak::SoakDevice> device = tavrosoak::OpenSoakDevice(address);

  std::mt19937 random(seed);
  Figures total;
  const auto began = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - began).count() < seconds) {
    std::vector<std::unique_ptr<tavrosoak::SoakReader>> readers;
    for (Kind kind : tavrosoak::kKinds) readers.push_back(device->Reader(kind, random));
    const std::uint16_t startSequence = static_cast<std::uint16_t>(random());
    const bool slow = random() % 3 == 0;
    const auto delay = std::chrono::milliseconds(slow ? 50 + random() % 700 : 0);
    const std::uint32_t roundMilliseconds = 4000 + random() % 12000;

    // The readers know their streams once made; each acquisition of several keeps its first whole.
    std::vector<std::vector<tavrosoak::SoakStream>> streamsOf;
    std::vector<std::uint32_t> allStreams;
    std::set<std::uint32_t> quiet;
    for (auto& reader : readers) {
      streamsOf.push_back(reader->Streams());
      for (const tavrosoak::SoakStream& s : streamsOf.back()) allStreams.push_back(s.id);
      if (streamsOf.back().size() > 1) quiet.insert(streamsOf.back().front().id);
    }
    const std::vector<tavrosim::DataFault> faults = DrawFaults(random, allStreams, quiet);
    sim.ClearDataFaults();
    for (const auto& f : faults) sim.AddDataFault(FaultText(f));
    sim.SetStartSequence(startSequence);
    sim.SetReplyDelay(delay);
    sim.ClearRequests();
    const tavrotest::SimulatorState before = sim.State();

    for (auto& reader : readers) reader->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(roundMilliseconds));
    for (auto& reader : readers) reader->Stop();
    std::vector<RoundReading> readings;
    for (auto& reader : readers) readings.push_back(reader->Finish());
    const tavrotest::SimulatorState after = sim.State();

    std::uint64_t mismatches = 0, sent = 0, oversize = 0, failedReceives = 0;
    bool failedReceivesKnown = true;
    std::string summary;
    for (std::size_t a = 0; a < readers.size(); ++a) {
      const Kind kind = tavrosoak::kKinds[a];
      std::vector<tavrosoak::Outcome> models;
      for (const tavrosoak::SoakStream& stream : streamsOf[a]) {
        const std::uint64_t sentNow = after.sentPerStream.count(stream.id) ? after.sentPerStream.at(stream.id) : 0;
        const std::uint64_t sentBefore = before.sentPerStream.count(stream.id) ? before.sentPerStream.at(stream.id) : 0;
        StreamPlan plan{stream.id, SamplesPerDatagram(kind), startSequence, faults, stream.columns};
        models.push_back(tavrosoak::Replay(plan, sentNow - sentBefore));
        sent += sentNow - sentBefore;
        if (!models.back().reachedSent) {
          Mismatch(mismatches, kind, "stream " + std::to_string(stream.id) + ": the plan cannot put " +
                                         std::to_string(sentNow - sentBefore) + " datagrams on the wire");
        }
      }
      RoundCheck check(kind, total);
      check.Compare(readings[a], *readers[a], models);
      mismatches += check.mismatches;
      oversize += check.oversize;
      failedReceives += check.failedReceives;
      failedReceivesKnown = failedReceivesKnown && check.failedReceivesKnown;
      summary += (a ? "; " : "") + check.summary;
    }
    if (failedReceivesKnown && failedReceives != oversize) {
      ++mismatches;
      std::printf("  MISMATCH %llu failed receives, %llu oversize datagrams sent\n", static_cast<unsigned long long>(failedReceives),
                  static_cast<unsigned long long>(oversize));
    }
    total.oversize += oversize;
    total.failedReceives += failedReceives;
    total.mismatches += mismatches;
    ++total.rounds;
    total.datagramsSent += sent;
    total.faults += faults.size();
    total.slowRounds += slow ? 1 : 0;
    std::printf("round %llu: %zu faults, reply delay %lld ms, %.1f s, %llu datagrams sent; %s; %llu mismatches\n",
                static_cast<unsigned long long>(total.rounds), faults.size(), static_cast<long long>(delay.count()),
                roundMilliseconds / 1000.0, static_cast<unsigned long long>(sent), summary.c_str(),
                static_cast<unsigned long long>(mismatches));
    std::fflush(stdout);
  }
  sim.SetReplyDelay(std::chrono::milliseconds(0));
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf("soak: %.0f s, seed %u, %llu rounds, %llu faults (%llu oversize), %llu slow-reply rounds; %llu datagrams sent; "
              "read buffer by buffer %llu times: %llu buffers and %llu samples checked, lost %llu counted, %llu by the model; "
              "read by blocks %llu times: %llu rows checked in every column, %llu filled, %llu given up (%llu by the SDK's own "
              "count; in %llu reads, %llu of them after a pause longer than the buffer); rows dropped %llu counted, %llu by the "
              "model; %llu failed receives; %llu mismatches\n",
              elapsed, seed, u(total.rounds), u(total.faults), u(total.oversize), u(total.slowRounds), u(total.datagramsSent),
              u(total.bufferReads), u(total.buffers), u(total.samples), u(total.lostCounted), u(total.lostModel),
              u(total.blockReads), u(total.rows), u(total.filledRows), u(total.overrunRows), u(total.overrunCounted),
              u(total.overrunReads), u(total.longPauses), u(total.droppedRows), u(total.droppedModel),
              u(total.failedReceives), u(total.mismatches));
  return total.mismatches == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  double seconds = 60;
  unsigned seed = 1;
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
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavro-soak: %s\n", e.what());
  }
  return 1;
}
