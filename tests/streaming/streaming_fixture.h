#pragma once
// What the streaming tests share: a session on the simulator at .30.1 (a 64-channel
// headstage in slot 1, whose channels are streams 320 to 383) and a minimal streaming object that
// starts the headstage streams of its channels the way an acquisition does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/control_commands.h"
#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "foundation/tick_count.h"
#include "foundation/winsock_startup.h"
#include "modules/tavro_channel.h"
#include "streaming/data_buffer.h"
#include "streaming/input_streaming.h"
#include "streaming/router.h"
#include "streaming/tavro_network_thread.h"
#include "support/simulator_control.h"
#include "support/test_network.h"
#include "test_acquisition.h"

namespace tavrotest {

inline const std::string kStreamingSimulator = TestAddress(30, 1);
inline const std::wstring kStreamingDevice = WideTestAddress(30, 1);

using Buffers = std::vector<std::unique_ptr<tavro::DataBuffer>>;

// One session serves every test of the program (opening a session arms 6000 receives, which
// takes a while under Wine); each test starts from a reset simulator and a drained session.
class StreamingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { winsock_ = std::make_unique<tavro::WinsockStartup>(); }
  static void TearDownTestSuite() {
    shared_.reset();
    winsock_.reset();
  }

  void SetUp() override {
    sim.Reset();
    if (!shared_) shared_ = std::make_unique<tavro::TavroDevice>(kStreamingDevice.c_str(), tavro::kDevicePort, tavro::kDevicePort);
    device = shared_.get();
    // Whatever the last test left on its way is rejected now that no stream is claimed; the
    // session is drained once nothing has come for 200 ms.
    const std::uint32_t start = tavro::TickCount();
    std::uint32_t quietSince = start;
    while (tavro::TickCount() - quietSince < 200) {
      ASSERT_LT(tavro::TickCount() - start, 10000u) << "the session does not come to rest";
      bool busy;
      {
        tavro::CriticalSection::Guard hold(device->dataPath().lock);
        const tavro::ReceiveRequest* front = device->dataPath().pendingReceives.Front();
        busy = front != nullptr && front->operation.IsComplete();
        tavro::RouteCompletedReceives(device->dataPath());
      }
      if (busy || HandedBack() != tavro::DataSession::kReceiveRequests) quietSince = tavro::TickCount();
      tavro::SleepMilliseconds(5);
    }
    for (std::uint16_t p = 0; p < 4; ++p) channels.push_back(std::make_unique<tavro::Headstage64Channel>(*device, 0, p));
  }

  void TearDown() override { channels.clear(); }

  // A fresh session next time (for a test that leaves the shared one unusable).
  static void DiscardSession() { shared_.reset(); }

  // Stream 320 + position.
  tavro::TavroChannel& Channel(int position) { return *channels[position]; }

  // The simulator sends `budget` datagrams as fast as it can after the next start.
  void Blast(int budget, int samples = 16) {
    sim.Command("samples headstage " + std::to_string(samples));
    sim.Command("rate blast " + std::to_string(budget));
  }

  // Starts `s` under the session lock, as the automation layer does.
  void Start(tavro::InputStreaming& s) {
    tavro::CriticalSection::Guard hold(device->lock());
    s.Start();
  }

  // Fetches every buffer that arrives until none has come for 300 ms.
  Buffers Collect(tavro::InputStreaming& s) {
    Buffers got;
    while (s.WaitForData(300) > 0) {
      tavro::CriticalSection::Guard hold(device->lock());
      while (s.BuffersAcquired() > 0) got.push_back(s.FetchNextBuffer());
    }
    return got;
  }

  // Receives in flight; with everything handed back they return to 6000.
  std::size_t InFlight() {
    tavro::CriticalSection::Guard hold(device->dataPath().lock);
    return device->dataPath().pendingReceives.Count();
  }

  // Receives in flight and requests waiting for the network thread to receive into them again:
  // released buffers wait there until a batch of them has come back.
  std::size_t HandedBack() { return InFlight() + device->dataPath().thread()->QueuedCount(); }

  bool EventuallyAllInFlight(std::size_t held = 0) { return EventuallyAll([&] { return InFlight() + held; }); }
  bool EventuallyAllHandedBack(std::size_t held = 0) { return EventuallyAll([&] { return HandedBack() + held; }); }

  // Polls until `count()` reaches the session's receive requests, for up to 5 s.
  bool EventuallyAll(const std::function<std::size_t()>& count) {
    const std::uint32_t start = tavro::TickCount();
    while (count() != tavro::DataSession::kReceiveRequests) {
      if (tavro::TickCount() - start > 5000) return false;
      tavro::SleepMilliseconds(2);
    }
    return true;
  }

  static inline std::unique_ptr<tavro::WinsockStartup> winsock_;
  static inline std::unique_ptr<tavro::TavroDevice> shared_;
  SimulatorControl sim{kStreamingSimulator};
  tavro::TavroDevice* device = nullptr;
  std::vector<std::unique_ptr<tavro::TavroChannel>> channels;
};

inline std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const tavro::MzException& e) {
    return e.message();
  }
  return "<no failure>";
}

}  // namespace tavrotest
