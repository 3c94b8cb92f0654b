// The recording engine on its own (no network): datagrams per second that tavro::RecordingEngine
// places (Add) and hands out in blocks (Take) on one core, for 64 one-column streams and for 1,
// against the machine's limit in the same run: copying the same samples once into a block with
// memcpy, which is all a reader that needed no placing would do.
//   recording_engine_bench [--seconds S] [--block-rows N]
// Each figure is the best of three passes of S seconds (default 1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tavro/recording_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSamples = 744;  // of a 1500-byte datagram

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Datagrams per second through the engine: every stream's next datagram in turn, blocks taken
// whenever one is ready.
double Engine(std::size_t streams, std::uint64_t blockRows, double seconds) {
  std::vector<tavro::StreamLayout> layout;
  for (std::size_t i = 0; i < streams; ++i) layout.push_back({static_cast<std::uint16_t>(320 + i), 1});
  tavro::RecordingEngine engine(layout);
  std::vector<std::uint8_t> payload(kSamples * 2);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  std::vector<std::int16_t> block(blockRows * streams);
  std::uint64_t datagrams = 0;
  const Clock::time_point start = Clock::now();
  for (std::uint32_t stamp = 0; Seconds(start) < seconds; stamp += kSamples) {
    for (std::size_t s = 0; s < streams; ++s) engine.Add(s, stamp, payload);
    datagrams += streams;
    while (engine.RowsReady() >= blockRows) engine.Take(std::span(block), blockRows);
  }
  return static_cast<double>(datagrams) / Seconds(start);
}

// Datagrams per second of samples copied once, side by side, into a block of the same size.
double Copy(std::size_t streams, std::uint64_t blockRows, double seconds) {
  std::vector<std::uint8_t> payload(kSamples * 2, 1);
  std::vector<std::int16_t> block(blockRows * streams);
  const std::size_t perBlock = block.size() / kSamples;
  std::uint64_t datagrams = 0;
  const Clock::time_point start = Clock::now();
  while (Seconds(start) < seconds) {
    for (std::size_t d = 0; d < perBlock; ++d) std::memcpy(block.data() + d * kSamples, payload.data(), payload.size());
    datagrams += perBlock;
    payload[datagrams % payload.size()] ^= static_cast<std::uint8_t>(block[datagrams % block.size()]);  // kept live
  }
  return static_cast<double>(datagrams) / Seconds(start);
}

template <typename Measure>
double Best(Measure measure) {
  double best = 0;
  for (int pass = 0; pass < 3; ++pass) best = std::max(best, measure());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1;
  std::uint64_t blockRows = 2500;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (key == "--block-rows") blockRows = std::strtoull(argv[i + 1], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: recording_engine_bench [--seconds S] [--block-rows N]\n");
      return 2;
    }
  }
  if (argc % 2 == 0 || blockRows == 0 || seconds <= 0) {
    std::fprintf(stderr, "usage: recording_engine_bench [--seconds S] [--block-rows N]\n");
    return 2;
  }
  std::printf("| streams | engine (Add + Take), datagrams/s | µs per datagram | memcpy of the samples, datagrams/s | engine / memcpy |\n");
  std::printf("|---|---|---|---|---|\n");
  for (std::size_t streams : {64, 1}) {
    const double engine = Best([&] { return Engine(streams, blockRows, seconds); });
    const double copy = Best([&] { return Copy(streams, blockRows, seconds); });
    std::printf("| %zu | %.0f | %.2f | %.0f | %.2f |\n", streams, engine, 1e6 / engine, copy, engine / copy);
  }
  return 0;
}
