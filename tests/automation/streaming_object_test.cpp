// The streaming frame shared by the analog acquisition and digital streaming objects, bound to
// a real session with the simulated device on .50.2 of the test network and to a minimal streaming process:
// errors of the process reach the client, AddChannel keeps the held channel objects and the
// process's channels in agreement, and destruction drops the channels after the process.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "com_test_support.h"
#include "automation/counted_ref.h"
#include "automation/ctavro.h"
#include "automation/ctavro_analog_acquisition.h"
#include "automation/ctavro_channel.h"
#include "automation/ctavro_device.h"
#include "automation/server_module.h"
#include "device/control_commands.h"
#include "support/test_network.h"
#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "modules/tavro_channel.h"
#include "modules/tavro_module.h"
#include "streaming/input_streaming.h"

namespace tavro {
namespace {

class ModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(CtavroapiModule::Load(GetModuleHandleW(nullptr)));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    CoUninitialize();
    CtavroapiModule::Unload(false);
  }
};
const auto* const kModuleEnvironment = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

// The least a streaming process does: its first channel is claimed by the streaming core;
// Start and Stop refuse as an idle acquisition would.
class IdleStreaming final : public InputStreaming {
 public:
  explicit IdleStreaming(TavroChannel& first) : InputStreaming(first) { InputStreaming::AddChannel(first); }
  void Start() override { throw MessageError("No channels to acquire"); }
  void Stop() override { throw MessageError("The acquisition is not running"); }
  double SampleRate() const override { return 25000.0; }
  std::uint32_t SampleRateNum() const override { return 25000; }
  std::uint32_t SampleRateDen() const override { return 1; }
  void SetSampleRate(double) override {}
};

// One session for the suite: opening one takes seconds under Wine.
class StreamingObject : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = CountedRef<CTavro>::Adopt(NewAutomationObject<CTavro>());
    ASSERT_TRUE(root_);
    device_ = CountedRef<CTavroDevice>::Adopt(NewAutomationObject<CTavroDevice>());
    Owned<TavroDevice> session(new TavroDevice(tavrotest::WideTestAddress(50, 2).c_str(), kDevicePort, kDevicePort));
    const std::uint32_t key = session->controlAddress().Key();
    device_->Bind(std::move(session), root_.get(), key);
    headstage_.reset(device_->inner()->OpenModule(L"Headstage1").release());
  }

  static void TearDownTestSuite() {
    headstage_.reset();
    device_.Reset();
    root_.Reset();
  }
  void SetUp() override { ASSERT_TRUE(device_ && headstage_); }

  static CountedRef<CTavroChannel> Channel(const wchar_t* name) {
    auto channel = CountedRef<CTavroChannel>::Adopt(NewAutomationObject<CTavroChannel>());
    channel->Bind(Owned<TavroChannel>(headstage_->OpenChannel(name).release()), device_.get());
    return channel;
  }

  static CountedRef<CTavroAnalogAcquisition> Acquisition(CTavroChannel* first) {
    auto acquisition = CountedRef<CTavroAnalogAcquisition>::Adopt(NewAutomationObject<CTavroAnalogAcquisition>());
    CriticalSection::Guard guard(device_->lock());
    acquisition->Bind(Owned<InputStreaming>(new IdleStreaming(*first->inner())), first, device_.get());
    return acquisition;
  }

  static CountedRef<CTavro> root_;
  static CountedRef<CTavroDevice> device_;
  static std::unique_ptr<TavroModule> headstage_;
};
CountedRef<CTavro> StreamingObject::root_;
CountedRef<CTavroDevice> StreamingObject::device_;
std::unique_ptr<TavroModule> StreamingObject::headstage_;

TEST_F(StreamingObject, AddChannelHoldsExactlyTheChannelsTheProcessTook) {
  CountedRef<CTavroChannel> first = Channel(L"ai1");
  CountedRef<CTavroChannel> second = Channel(L"ai2");
  CountedRef<CTavroAnalogAcquisition> acquisition = Acquisition(first.get());
  EXPECT_EQ(ReferenceCount(first.get()), 2u);

  EXPECT_EQ(acquisition->AddChannel(second.get()), S_OK);
  EXPECT_EQ(ReferenceCount(second.get()), 2u);

  // The same stream again is refused by the streaming core; the object is not held twice.
  CountedRef<CTavroChannel> secondAgain = Channel(L"ai2");
  EXPECT_EQ(acquisition->AddChannel(secondAgain.get()), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeDescription(), L"This channel is already in use by a different streaming operation");
  EXPECT_EQ(ReferenceCount(secondAgain.get()), 1u);

  // Null, foreign to the component, or without an internal channel: E_FAIL, no error object.
  auto unbound = CountedRef<CTavroChannel>::Adopt(NewAutomationObject<CTavroChannel>());
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(acquisition->AddChannel(nullptr), E_FAIL);
  EXPECT_EQ(acquisition->AddChannel(unbound.get()), E_FAIL);
  EXPECT_EQ(TakeDescription(), L"");

  // Destroying the streaming object gives back its streams and drops both channel objects.
  acquisition.Reset();
  EXPECT_EQ(ReferenceCount(first.get()), 1u);
  EXPECT_EQ(ReferenceCount(second.get()), 1u);
  CountedRef<CTavroAnalogAcquisition> again = Acquisition(second.get());
  EXPECT_EQ(again->AddChannel(first.get()), S_OK);
}

TEST_F(StreamingObject, ProcessErrorsAndCountersReachTheClient) {
  CountedRef<CTavroChannel> first = Channel(L"ai1");
  CountedRef<CTavroAnalogAcquisition> acquisition = Acquisition(first.get());

  EXPECT_EQ(acquisition->Stop(), DISP_E_EXCEPTION);
  IErrorInfo* error = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
  GUID guid{};
  error->GetGUID(&guid);
  BSTR description = nullptr;
  error->GetDescription(&description);
  EXPECT_STREQ(description, L"The acquisition is not running");
  EXPECT_TRUE(IsEqualGUID(guid, IID_ITavroAnalogAcquisition));
  SysFreeString(description);
  error->Release();

  ITavroDataBuffer* buffer = reinterpret_cast<ITavroDataBuffer*>(1);
  EXPECT_EQ(acquisition->FetchNextBuffer(&buffer), DISP_E_EXCEPTION);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(TakeDescription(), L"No buffers are acquired at the time of calling FetchNextBuffer");

  ULONG queued = 99;
  EXPECT_EQ(acquisition->WaitForData(0, &queued), S_OK);
  EXPECT_EQ(queued, 0u);
  EXPECT_EQ(acquisition->get_BuffersAcquired(&queued), S_OK);
  EXPECT_EQ(queued, 0u);

  ULONG64 lost = 1;
  EXPECT_EQ(acquisition->put_PacketsLost(0), S_OK);
  EXPECT_EQ(acquisition->get_PacketsLost(&lost), S_OK);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(acquisition->put_PacketsLost(0xFFFFFFFF00000001ull), S_OK);
  EXPECT_EQ(acquisition->get_PacketsLost(&lost), S_OK);
  EXPECT_EQ(lost, 0xFFFFFFFF00000001ull);

  double rate = 0;
  EXPECT_EQ(acquisition->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(rate, 25000.0);
}

}  // namespace
}  // namespace tavro
