// record_second HOST [CHANNELS...]: lists what is plugged into a Tavro device, then records one
// second of the channels (default Headstage1/ai1-4) and prints what arrived and what was lost.
#include <tavro/acquisition.h>
#include <tavro/device.h>
#include <tavro/error.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// Exits with 0 only when the full second of rows was read, 1 on a short read or a tavro::Error,
// and 2 without a host.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: record_second HOST [CHANNELS...]\n");
    return 2;
  }
  try {
    tavro::Device device = tavro::Device::Open(argv[1]);
    std::printf("device %s, serial %s\n", device.host().c_str(), device.Serial().c_str());
    for (const tavro::ModuleInfo& module : device.Modules()) {
      // The temporary string with the channel count lives until printf returns, so its c_str()
      // stays valid for the call.
      std::printf("  %-24s %-28s %s\n", module.name.c_str(), tavro::ModuleKindName(module.kind),
                  module.openable ? (std::to_string(module.channels.size()) + " channels").c_str() : module.refusal.c_str());
    }

    // With only HOST given both iterators are equal and the default applies; the argc check above
    // keeps argv + 2 within range.
    std::vector<std::string> channels(argv + 2, argv + argc);
    if (channels.empty()) channels = {"Headstage1/ai1-4"};
    tavro::Acquisition acquisition(device, channels);
    const tavro::Rate rate = acquisition.rate();
    const auto rows = static_cast<std::uint64_t>(rate.hertz());  // one second
    // One sample per row and channel: at 25000 Hz, four channels need 100000.
    std::vector<std::int16_t> samples(rows * acquisition.columns());

    acquisition.Start();
    tavro::Block block = acquisition.Read(std::span(samples), rows, std::chrono::seconds(5));
    acquisition.Stop();

    std::printf("read %llu rows x %zu channels at %u/%u Hz, first time stamp %u\n",
                static_cast<unsigned long long>(block.rows), acquisition.columns(), rate.numerator, rate.denominator,
                block.timestamp);
    for (const tavro::FilledRange& gap : block.filled) {
      std::printf("  stream %u: rows %llu to %llu lost (zeros)\n", unsigned{gap.streamId},
                  static_cast<unsigned long long>(gap.firstRow),
                  static_cast<unsigned long long>(gap.firstRow + gap.rows - 1));
    }
    std::printf("datagrams lost: %llu\n", static_cast<unsigned long long>(acquisition.DatagramsLost()));
    // Only the row count decides the status; filled ranges and lost datagrams are printed but do
    // not change it.
    return block.rows == rows ? 0 : 1;
  } catch (const tavro::Error& e) {
    std::fprintf(stderr, "record_second: %s\n", e.what());
    return 1;
  }
}
