#pragma once
// What the device tests share: a fixture that resets the simulator on .20.1 and opens
// sessions on it, and small helpers to look at failures.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "foundation/winsock_startup.h"
#include "support/failure_text.h"
#include "support/simulator_control.h"
#include "support/test_network.h"

namespace tavrotest {

inline const std::string kSimulatorAddress = TestAddress(20, 1);
inline const std::wstring kDeviceName = WideTestAddress(20, 1);
// An address of this test's range where nothing listens.
inline const std::wstring kSilentName = WideTestAddress(20, 99);

// The number of file descriptors the process has open, or -1 where it cannot be counted.
int OpenFileDescriptors();

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { sim.Reset(); }

  std::unique_ptr<tavro::TavroDevice> Open(const std::wstring& name = kDeviceName) {
    return std::make_unique<tavro::TavroDevice>(name.c_str(), tavro::kDevicePort, tavro::kDevicePort);
  }

  // True when the simulator accepts a new control connection within 5 s. It serves one
  // connection at a time, so this shows that every earlier connection has been closed.
  bool SimulatorTakesNewConnection();

  tavro::WinsockStartup winsock;
  SimulatorControl sim{kSimulatorAddress};
};

}  // namespace tavrotest
