#pragma once
// What the streaming process tests share: two simulated devices and sessions on them, channels
// opened by name the way a client opens them, and small helpers to look at failures and at what
// the device was sent.
//
// Device one (.40.1 of the test network): a microcontroller headstage in slot 1, 64-channel
// headstages in slots 2 and 3. Device two (.40.2): a 64-channel headstage in slot 1.
//
// The tests run one client thread, so they call the processes without the session lock that
// the automation layer would hold: nothing else on the client side touches the session.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "foundation/winsock_startup.h"
#include "modules/tavro_channel.h"
#include "modules/tavro_module.h"
#include "support/failure_text.h"
#include "support/simulator_control.h"
#include "support/test_network.h"

namespace tavrotest {

inline const std::string kDeviceOneAddress = TestAddress(40, 1);
inline const std::string kDeviceTwoAddress = TestAddress(40, 2);

// The codes of the requests the simulator recorded, in order ("GR", "S" ...), leaving out the
// inventory refreshes (V) that opening a module sends.
inline std::string RequestCodes(SimulatorControl& sim) {
  std::string codes;
  for (const RecordedRequest& r : sim.Requests()) {
    if (r.code != 'V') codes += r.code;
  }
  return codes;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    one.Reset();
    deviceOne = std::make_unique<tavro::TavroDevice>(WideTestAddress(40, 1).c_str(), tavro::kDevicePort, tavro::kDevicePort);
    one.ClearRequests();
  }

  // The session on device two, opened when a test first needs it (a session costs its receive
  // buffers, which takes a while under Wine).
  tavro::TavroDevice& DeviceTwo() {
    if (!deviceTwo) {
      two.Reset();
      deviceTwo = std::make_unique<tavro::TavroDevice>(WideTestAddress(40, 2).c_str(), tavro::kDevicePort, tavro::kDevicePort);
    }
    return *deviceTwo;
  }

  // Opens `channel` of `module` ("Headstage2", "ai1") on a session.
  static std::unique_ptr<tavro::TavroChannel> Open(tavro::TavroDevice& device, const wchar_t* module,
                                                   const wchar_t* channel) {
    return device.OpenModule(module)->OpenChannel(channel);
  }
  std::unique_ptr<tavro::TavroChannel> Open(const wchar_t* module, const wchar_t* channel) {
    return Open(*deviceOne, module, channel);
  }
  template <class Kind>
  static Kind& As(const std::unique_ptr<tavro::TavroChannel>& channel) {
    return dynamic_cast<Kind&>(*channel);
  }

  tavro::WinsockStartup winsock;
  SimulatorControl one{kDeviceOneAddress};
  SimulatorControl two{kDeviceTwoAddress};
  // Declared after the controls: the sessions close before the management connections.
  std::unique_ptr<tavro::TavroDevice> deviceOne;
  std::unique_ptr<tavro::TavroDevice> deviceTwo;
};

}  // namespace tavrotest
