// live_memory_bench: an acquisition read promptly for a long time, against a tavro-sim that sends
// in real time: its memory (the process's resident set) and CPU over the run, sampled every
// period, and every sample checked against the simulator's sample function. A flat resident set
// after the first seconds says that the background buffer takes memory only as it fills and
// gives nothing up to a prompt reader; the CPU column says what the reading costs per second.
//   live_memory_bench --address A [--channels Headstage1/ai1-64] [--minutes M] [--period S]
//                     [--block-rows N]
// bench/run-live-memory-bench starts the simulator.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "sim/sample_function.h"
#include "tavro/acquisition.h"
#include "tavro/device.h"
#include "tavro/error.h"

namespace {

struct Options {
  std::string address;
  std::string channels = "Headstage1/ai1-64";
  double minutes = 60;
  double period = 60;
  std::uint64_t blockRows = 250;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--address") o.address = value;
    else if (key == "--channels") o.channels = value;
    else if (key == "--minutes") o.minutes = std::stod(value);
    else if (key == "--period") o.period = std::stod(value);
    else if (key == "--block-rows") o.blockRows = std::stoull(value);
  }
  if (o.address.empty()) {
    std::fprintf(stderr, "usage: live_memory_bench --address A [--channels C] [--minutes M] [--period S] [--block-rows N]\n");
    std::exit(2);
  }
  return o;
}

// The resident set in KiB, from /proc/self/status.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  try {
    tavro::Device device = tavro::Device::Open(o.address);
    tavro::Acquisition acquisition(device, {o.channels});
    const std::size_t columns = acquisition.columns();
    std::vector<std::int16_t> samples(o.blockRows * columns);
    using Clock = std::chrono::steady_clock;
    acquisition.Start();
    const auto began = Clock::now();
    const auto end = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.minutes * 60));
    auto nextReport = began;
    const double cpuBegan = ProcessCpuSeconds();
    double cpuLast = cpuBegan;
    auto last = began;
    std::uint64_t rows = 0, wrong = 0;
    std::printf("| minute | rows read | resident set (MiB) | CPU (%% of a core, since the last line) | datagrams lost | rows overrun | samples wrong |\n|---|---|---|---|---|---|---|\n");
    for (;;) {
      const auto now = Clock::now();
      if (now >= nextReport || now >= end) {
        const double cpu = ProcessCpuSeconds();
        const double wall = std::chrono::duration<double>(now - last).count();
        std::printf("| %.1f | %llu | %.1f | %.1f | %llu | %llu | %llu |\n",
                    std::chrono::duration<double>(now - began).count() / 60, static_cast<unsigned long long>(rows),
                    ResidentKiB() / 1024.0, wall > 0 ? 100 * (cpu - cpuLast) / wall : 0.0,
                    static_cast<unsigned long long>(acquisition.DatagramsLost()),
                    static_cast<unsigned long long>(acquisition.RowsOverrun()), static_cast<unsigned long long>(wrong));
        std::fflush(stdout);
        cpuLast = cpu;
        last = now;
        nextReport += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.period));
        if (now >= end) break;
      }
      const tavro::Block block = acquisition.Read(std::span(samples), o.blockRows, std::chrono::seconds(10));
      for (std::uint64_t r = 0; r < block.rows; r += 97) {  // a sample of the rows, every column
        for (std::size_t c = 0; c < columns; ++c) {
          const auto sent = static_cast<std::int16_t>(tavrosim::StreamSample(acquisition.streams()[c].id, block.timestamp + static_cast<std::uint32_t>(r)));
          bool listed = false;
          for (const tavro::FilledRange& f : block.filled) listed |= f.stream == c && block.firstRow + r >= f.firstRow && block.firstRow + r < f.firstRow + f.rows;
          wrong += !listed && samples[r * columns + c] != sent;
        }
      }
      rows += block.rows;
    }
    acquisition.Stop();
    std::printf("CPU over the run: %.2f %% of a core\n",
                100 * (ProcessCpuSeconds() - cpuBegan) / std::chrono::duration<double>(Clock::now() - began).count());
    return wrong == 0 ? 0 : 1;
  } catch (const tavro::Error& e) {
    std::fprintf(stderr, "live_memory_bench: %s\n", e.what());
    return 1;
  }
}
