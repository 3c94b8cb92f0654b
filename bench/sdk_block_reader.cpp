// sdk_block_reader: the SDK's block reader as a receiving process of its own, the C++ side of
// bench/python_read_bench.py (whose Python side does the same through tavro.Acquisition.read).
//   sdk_block_reader HOST ROWS BLOCK_ROWS
// Opens HOST, starts an acquisition of Headstage1/ai1-64, prints "started", then reads blocks of
// BLOCK_ROWS rows (64 columns, int16) into one buffer until ROWS rows have come or none has come
// for two seconds, and prints "rows=N lost=N seconds=S cpu=S": the rows read, the datagrams the
// SDK counted lost, the time from the first block to the last, and the CPU time the process
// spent from its start on.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tavro/acquisition.h"
#include "tavro/device.h"
#include "tavro/error.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sdk_block_reader HOST ROWS BLOCK_ROWS\n");
    return 2;
  }
  const std::uint64_t rows = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t blockRows = std::strtoull(argv[3], nullptr, 10);
  try {
    tavro::Device device = tavro::Device::Open(argv[1]);
    tavro::Acquisition acquisition(device, {"Headstage1/ai1-64"});
    std::vector<std::int16_t> block(blockRows * acquisition.columns());
    acquisition.Start();
    const double cpu = CpuSeconds();
    std::printf("started\n");
    std::fflush(stdout);
    std::uint64_t got = 0;
    std::chrono::steady_clock::time_point first, last;
    while (got < rows) {
      const std::uint64_t wanted = std::min(blockRows, rows - got);
      const tavro::Block b = acquisition.Read(block, wanted, std::chrono::seconds(2));
      if (b.rows == 0) break;
      last = std::chrono::steady_clock::now();
      if (got == 0) first = last;
      got += b.rows;
      if (b.rows < wanted) break;
    }
    std::printf("rows=%llu lost=%llu seconds=%.6f cpu=%.6f\n", static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(acquisition.DatagramsLost()),
                std::chrono::duration<double>(last - first).count(), CpuSeconds() - cpu);
  } catch (const tavro::Error& e) {
    std::fprintf(stderr, "sdk_block_reader: %s\n", e.what());
    return 1;
  }
  return 0;
}
