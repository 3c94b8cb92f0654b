/*
 * Counts the process's open descriptors through /proc, and tells whether the simulator takes a new
 * control connection by polling its connection counter for up to five seconds after a probe
 * connects.
 */
#include "device_test_support.h"

#include <thread>

#include "foundation/wsocket.h"

#ifndef _WIN32
#include <dirent.h>
#endif

namespace tavrotest {

int OpenFileDescriptors() {
#ifdef _WIN32
  return -1;
#else
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  // The count includes "." and ".." and the descriptor opendir holds, so compare two counts
  // instead of reading one as a total.
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
#endif
}

namespace {
unsigned long AcceptedConnections(SimulatorControl& sim) {
  return std::stoul(sim.State().values.at("control-connections"));
}
}  // namespace

bool DeviceTest::SimulatorTakesNewConnection() {
  // Read before the probe connects; otherwise the probe could already be counted and no increase
  // would show.
  unsigned long before = AcceptedConnections(sim);
  tavro::WSocket probe(tavro::WSocket::Kind::StreamTcp);
  probe.Connect(DottedAddress(kSimulatorAddress, kDevicePort));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (AcceptedConnections(sim) > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace tavrotest
