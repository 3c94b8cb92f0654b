// A device that stops answering, as a COM client meets it, against the simulated device on .50.4
// of the test network: the call gives up within the bound with the text and the source of the object
// called, later control calls fail at once, the data already streaming goes on, releasing
// never blocks, and the device opens afresh. And the open-device registry when a release races
// a re-open of the same address (.50.5 is a slow device that holds the registry meanwhile).
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "com_test_support.h"
#include "device/control_connection.h"
#include "support/simulator_control.h"
#include "support/test_network.h"
#include "tavroapi_h.h"

namespace {

const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

const std::wstring kDevice = tavrotest::WideTestAddress(50, 4);
constexpr double kBound = tavro::kControlAnswerMilliseconds / 1000.0;
constexpr double kHang = 20;
constexpr double kAtOnce = kBound / 2;

double SecondsOf(const std::function<void()>& action) {
  const auto began = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

void ExpectError(HRESULT result, const char* description, const wchar_t* source) {
  EXPECT_EQ(result, DISP_E_EXCEPTION);
  ThreadError error = TakeThreadError();
  EXPECT_EQ(error.description, Wide(description));
  EXPECT_EQ(error.source, source);
}

// Receives and releases buffers until `count` have arrived; false if the data stops first.
bool ReceiveBuffers(ITavroDigitalInputStreaming* streaming, int count) {
  for (int received = 0; received < count;) {
    ULONG queued = 0;
    if (streaming->WaitForData(5000, &queued) != S_OK || queued == 0) return false;
    for (; queued > 0; --queued, ++received) {
      Ref<ITavroDataBuffer> buffer;
      if (streaming->FetchNextBuffer(buffer.Out()) != S_OK) return false;
    }
  }
  return true;
}

TEST(UnansweringDevice, ASilentVolumeGivesUpAndTheDeviceMustBeOpenedAgain) {
  tavrotest::SimulatorControl sim(tavrotest::TestAddress(50, 4));
  sim.Reset();
  Ref<ITavro> root;
  ASSERT_EQ(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, root.OutVoid()), S_OK);
  Ref<ITavroDevice> device;
  ASSERT_EQ(root->OpenNetworkDevice(Text(kDevice.c_str()), device.Out()), S_OK);
  Ref<ITavroModule> module;
  ASSERT_EQ(device->OpenModule(Text(L"AudioMonitorSpeaker"), module.Out()), S_OK);
  Ref<ITavroSpeaker> speaker;
  ASSERT_EQ(module->QueryInterface(IID_ITavroSpeaker, speaker.OutVoid()), S_OK);
  Ref<ITavroChannel> port = OpenChannelOf(device.get(), L"PanelDigitalIO", L"port1");
  Ref<ITavroDigitalInputStreaming> streaming;
  ASSERT_EQ(root->CreateDigitalInputStreaming(port.get(), streaming.Out()), S_OK);
  ASSERT_EQ(streaming->Start(), S_OK);
  ASSERT_TRUE(ReceiveBuffers(streaming.get(), 10));

  sim.StallMidReply('W', 0);
  HRESULT volume = S_OK;
  double seconds = SecondsOf([&] { volume = speaker->put_Volume(0.5); });
  ExpectError(volume, tavro::kReplyNotAnswered, L"tavroapi.TavroSpeaker.1");
  EXPECT_GT(seconds, kBound * 0.9);
  EXPECT_LT(seconds, kHang);

  // Every later control call fails at once, naming the object called.
  Ref<ITavroModule> headstage;
  seconds = SecondsOf([&] {
    ExpectError(device->OpenModule(Text(L"AudioMonitorSpeaker"), headstage.Out()), tavro::kClosedAfterFailure,
                L"tavroapi.TavroDevice.1");
    ExpectError(speaker->put_Volume(0.25), tavro::kClosedAfterFailure, L"tavroapi.TavroSpeaker.1");
  });
  EXPECT_LT(seconds, kAtOnce);

  // The data path does not depend on the control connection: the streams go on.
  EXPECT_TRUE(ReceiveBuffers(streaming.get(), 100));

  // Releasing sends nothing to the device; tearing the session down takes what it takes (under
  // Wine most of a second for its 6000 receives), so only a hang is caught here.
  seconds = SecondsOf([&] {
    ExpectError(streaming->Stop(), tavro::kClosedAfterFailure, L"tavroapi.TavroDigitalInputStreaming.1");
    streaming.Reset();
    port.Reset();
    speaker.Reset();
    module.Reset();
    device.Reset();
  });
  EXPECT_LT(seconds, kHang);

  sim.Reset();  // the device stops streaming, as it would when its client went away
  ASSERT_EQ(root->OpenNetworkDevice(Text(kDevice.c_str()), device.Out()), S_OK);
  BSTR serial = nullptr;
  EXPECT_EQ(device->get_SerialNumber(&serial), S_OK);
  SysFreeString(serial);
  Ref<ITavroModule> again;
  EXPECT_EQ(device->OpenModule(Text(L"AudioMonitorSpeaker"), again.Out()), S_OK);
}

// One thread releases the last reference of a device object while another opens the same address.
// A third holds the registry lock meanwhile by opening a slow device, so that the release (its
// reference count already zero) and the re-open both wait for the lock; whichever gets it first,
// the re-open must neither hand out the dying object nor start a second session while the first
// still holds the device's one control connection (which left it waiting for the device until the
// bound, and the release waiting for it).
TEST(OpenDeviceRegistry, AReleaseRacingAReopenOfTheSameAddressNeitherStallsNorOverlaps) {
  Ref<ITavro> root;
  ASSERT_EQ(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, root.OutVoid()), S_OK);
  tavrotest::SimulatorControl slow(tavrotest::TestAddress(50, 5));
  slow.Reset();
  slow.SetReplyDelay(std::chrono::milliseconds(600));
  // Owned by hand: each round's release happens on another thread.
  ITavroDevice* device = nullptr;
  ASSERT_EQ(root->OpenNetworkDevice(Text(kDevice.c_str()), &device), S_OK);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::thread holder([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      Ref<ITavroDevice> other;
      EXPECT_EQ(root->OpenNetworkDevice(Text(tavrotest::WideTestAddress(50, 5).c_str()), other.Out()), S_OK);
      other.Reset();
      CoUninitialize();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the holder is in its Z exchange
    std::thread releaser([device] { device->Release(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    device = nullptr;
    // A stall shows as the re-open's session giving up on the device that never answered it.
    const HRESULT result = root->OpenNetworkDevice(Text(kDevice.c_str()), &device);
    holder.join();
    releaser.join();
    ASSERT_EQ(result, S_OK) << Narrow(TakeDescription());
  }
  device->Release();
}

}  // namespace
