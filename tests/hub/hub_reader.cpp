// hub-reader ADDRESS SECONDS CHANNELS...: a consumer process that reads a hub as a program would,
// through tavro::Device::Open and tavro::Acquisition, for the tests. Says "ready" once the
// acquisition runs, reads for SECONDS and prints one JSON object: the rows read, the rows received
// (those read and those waiting in the acquisition's buffer: a reader under a sanitizer checks
// more slowly than the rows come), the rows overrun
// and their ranges, the samples that were not the simulator's (rows filled or overrun must hold
// zeros, every other row the simulator's sample), the datagrams the device lost, and the failure
// that ended the reading, if any.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/sample_function.h"
#include "tavro/acquisition.h"
#include "tavro/device.h"
#include "tavro/error.h"

namespace {

bool Within(std::uint64_t row, std::uint64_t first, std::uint64_t rows) { return row >= first && row < first + rows; }

// The samples of `block` (in `samples`) that are not the simulator's.
std::uint64_t Wrong(const tavro::Acquisition& a, const tavro::Block& block, const std::vector<std::int16_t>& samples) {
  std::uint64_t wrong = 0;
  const std::size_t columns = a.columns();
  for (std::uint64_t i = 0; i < block.rows; ++i) {
    const std::uint64_t row = block.firstRow + i;
    bool overrun = false;
    for (const tavro::OverrunRange& o : block.overrun) overrun = overrun || Within(row, o.firstRow, o.rows);
    for (std::size_t c = 0; c < columns; ++c) {
      bool filled = overrun;
      for (const tavro::FilledRange& f : block.filled) filled = filled || (f.stream == c && Within(row, f.firstRow, f.rows));
      const auto expected = filled ? 0 : tavrosim::StreamSample(a.streams()[c].id, block.timestamp + static_cast<std::uint32_t>(i));
      wrong += static_cast<std::uint16_t>(samples[i * columns + c]) != expected;
    }
  }
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: hub-reader ADDRESS SECONDS CHANNELS...\n";
    return 2;
  }
  try {
    tavro::Device device = tavro::Device::Open(argv[1]);
    tavro::Acquisition acquisition(device, std::vector<std::string>(argv + 3, argv + argc));
    acquisition.Start();
    std::cout << "ready" << std::endl;
    constexpr std::uint64_t kRows = 2500;
    std::vector<std::int16_t> samples(kRows * acquisition.columns());
    std::uint64_t rows = 0, wrong = 0;
    std::string failure;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::stod(argv[2]));
    try {
      while (std::chrono::steady_clock::now() < end) {
        const tavro::Block block = acquisition.Read(std::span(samples), kRows, std::chrono::milliseconds(200));
        rows += block.rows;
        wrong += Wrong(acquisition, block, samples);
      }
    } catch (const tavro::Error& e) {
      failure = e.what();
    }
    nlohmann::json overruns = nlohmann::json::array();
    for (const tavro::OverrunRange& o : acquisition.Overruns()) overruns.push_back({o.firstRow, o.rows});
    const std::uint64_t received = rows + (failure.empty() ? acquisition.Available() : 0);
    nlohmann::json result{{"rows", rows}, {"received", received}, {"overrun_rows", acquisition.RowsOverrun()}, {"overruns", overruns},
                          {"wrong", wrong}, {"lost", acquisition.DatagramsLost()}, {"failure", failure}};
    std::cout << "result " << result.dump() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "hub-reader: " << e.what() << "\n";
    return 1;
  }
}
