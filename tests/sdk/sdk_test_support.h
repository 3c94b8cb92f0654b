#pragma once
// What the SDK's tests against a simulated device share: the devices' addresses, the sample
// function they send, and the text of an SDK failure.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "sim/sample_function.h"
#include "support/simulator_control.h"
#include "support/test_network.h"
#include "tavro/error.h"

namespace tavrotest {

// A 64-channel headstage (serial 0x0102) in slot 1, a microcontroller headstage that is not
// ready in slot 2, nothing in slot 4.
inline const std::string kDevice = TestAddress(80, 1);
// The same device for the tests that set data faults through its management port.
inline const std::string kFaultyDevice = TestAddress(80, 2);
// A 64-channel headstage in slot 1, for the loss-agreement table.
inline const std::string kLossDevice = TestAddress(80, 5);
// The same device, the only one that tests with two threads use.
inline const std::string kThreadsDevice = TestAddress(80, 3);

// A test of the simulated device at `*kAddress` that sets data or control faults: it starts and
// ends with the simulator's faults cleared.
template <const std::string* kAddress>
class FaultedDeviceTest : public testing::Test {
 protected:
  void SetUp() override { control.Reset(); }
  void TearDown() override { control.Reset(); }
  SimulatorControl control{*kAddress};
};

// The text of the tavro::Error `action` raises, or "<no failure>".
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const tavro::Error& e) {
    return e.what();
  }
  return "<no failure>";
}

// The sample the simulator sends as sample `n` of headstage or digital stream `stream`.
inline std::int16_t SentSample(std::uint16_t stream, std::uint64_t n) {
  return static_cast<std::int16_t>(tavrosim::StreamSample(stream, static_cast<std::uint32_t>(n)));
}

}  // namespace tavrotest
