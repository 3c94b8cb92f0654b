#pragma once
// A session with a simulator on .20.2 whose slots hold a mix of headstages, ready and not.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "foundation/winsock_startup.h"
#include "modules/tavro_channel.h"
#include "support/failure_text.h"
#include "support/simulator_control.h"
#include "support/test_network.h"

namespace tavrotest {

inline const std::wstring kModuleDevice = WideTestAddress(20, 2);

class ModuleTest : public ::testing::Test {
 protected:
  // Slots: 1 64-channel, 2 microcontroller (type 1), 3 64-channel, 4 64-channel not ready
  // (status 0x10, ready flag 0), 5 64-channel with status 0x10 but ready flag 1, 6 64-channel
  // with status 0x11 but ready flag 0, 7 empty but reporting ready, 8 microcontroller (type 3),
  // 9 type 4 reporting ready, 10 64-channel. Serial of slot s: 0x0100 * s + 0xab.
  void SetUp() override {
    sim.Reset();
    const HeadstageRecord slots[10] = {
        {2, 0x11, 1}, {1, 0x11, 1}, {2, 0x11, 1}, {2, 0x10, 0}, {2, 0x10, 1},
        {2, 0x11, 0}, {0, 0x11, 1}, {3, 0x11, 1}, {4, 0x11, 1}, {2, 0x11, 1},
    };
    for (int s = 1; s <= 10; ++s) {
      HeadstageRecord record = slots[s - 1];
      record.serial = static_cast<std::uint16_t>(0x0100 * s + 0xab);
      sim.SetHeadstage(s, record);
    }
    device = std::make_unique<tavro::TavroDevice>(kModuleDevice.c_str(), tavro::kDevicePort, tavro::kDevicePort);
  }

  tavro::WinsockStartup winsock;
  SimulatorControl sim{TestAddress(20, 2)};
  std::unique_ptr<tavro::TavroDevice> device;
};

}  // namespace tavrotest
