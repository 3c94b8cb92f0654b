#pragma once
// Simulators of these tests start on the first free address of a small block of .10.x in the
// test network, so that the same test program can run in two build trees at the same time.
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "sim/simulator.h"
#include "support/test_network.h"

namespace simtest {

inline std::unique_ptr<tavrosim::Simulator> StartOnFreeAddress(tavrosim::SimulatorConfig config, int first, int last) {
  for (int host = first;; ++host) {
    config.address = tavrotest::TestAddress(10, host);
    try {
      return std::make_unique<tavrosim::Simulator>(config);
    } catch (const std::system_error& e) {
      if (e.code().value() != EADDRINUSE || host == last) throw;
    }
  }
}

}  // namespace simtest
