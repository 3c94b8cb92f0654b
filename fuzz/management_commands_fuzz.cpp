// Arbitrary command lines for the simulator's management port, executed against an in-process
// simulator on .94.1 of the test network. Every line must get one well-formed reply ("ok ...",
// "error TEXT", or lines ending in "end"), never an exception, crash or out-of-bounds read, and
// the simulator must answer again after a reset. Lines starting with "wait-" are skipped: they
// wait, by design, for as long as the line says.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sim/management_commands.h"
#include "sim/simulator.h"

namespace {

bool WellFormed(const std::string& reply) {
  if (reply.rfind("ok", 0) == 0 && reply.find('\n') == std::string::npos) return true;
  if (reply.rfind("error ", 0) == 0 && reply.find('\n') == std::string::npos) return true;
  return reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "end") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  static tavrosim::Simulator simulator([] {
    tavrosim::SimulatorConfig config;
    config.address = fuzzsupport::Address(94, 1);
    return config;
  }());
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t begin = 0;
  while (begin <= input.size()) {
    std::size_t end = input.find('\n', begin);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(begin, end - begin);
    begin = end + 1;
    if (line.rfind("wait-", 0) == 0) continue;
    const std::string reply = tavrosim::ExecuteManagementCommand(simulator, line);
    FUZZ_CHECK(WellFormed(reply), reply.c_str());
  }
  FUZZ_CHECK(tavrosim::ExecuteManagementCommand(simulator, "reset") == "ok", "reset");
  FUZZ_CHECK(tavrosim::ExecuteManagementCommand(simulator, "ping") == "ok", "ping");
  return 0;
}
