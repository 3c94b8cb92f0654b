// A device that stops answering, as a COM client meets it, against the simulated device on
// 127.0.50.4: the call gives up within the bound with the text and the source of the object
// called, later control calls fail at once, the data already streaming goes on, releasing
// never blocks, and the device opens afresh.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "com_test_support.h"
#include "device/control_connection.h"
#include "support/simulator_control.h"
#include "tavroapi_h.h"

namespace {

const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

constexpr const wchar_t* kDevice = L"127.0.50.4";
constexpr double kBound = tavro::kControlAnswerMilliseconds / 1000.0;
constexpr double kHang = 20;
constexpr double kAtOnce = kBound / 2;

double SecondsOf(const std::function<void()>& action) {
  const auto began = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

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
  tavrotest::SimulatorControl sim("127.0.50.4");
  sim.Reset();
  Ref<ITavro> root;
  ASSERT_EQ(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, root.OutVoid()), S_OK);
  Ref<ITavroDevice> device;
  ASSERT_EQ(root->OpenNetworkDevice(Text(kDevice), device.Out()), S_OK);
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

  // The data path does not depend on the control connection: the streams go on, nothing lost.
  EXPECT_TRUE(ReceiveBuffers(streaming.get(), 100));
  ULONGLONG lost = 1;
  EXPECT_EQ(streaming->get_PacketsLost(&lost), S_OK);
  EXPECT_EQ(lost, 0u);

  seconds = SecondsOf([&] {
    ExpectError(streaming->Stop(), tavro::kClosedAfterFailure, L"tavroapi.TavroDigitalInputStreaming.1");
    streaming.Reset();
    port.Reset();
    speaker.Reset();
    module.Reset();
    device.Reset();
  });
  EXPECT_LT(seconds, kAtOnce);

  sim.Reset();  // the device stops streaming, as it would when its client went away
  ASSERT_EQ(root->OpenNetworkDevice(Text(kDevice), device.Out()), S_OK);
  BSTR serial = nullptr;
  EXPECT_EQ(device->get_SerialNumber(&serial), S_OK);
  SysFreeString(serial);
  Ref<ITavroModule> again;
  EXPECT_EQ(device->OpenModule(Text(L"AudioMonitorSpeaker"), again.Out()), S_OK);
}

}  // namespace
