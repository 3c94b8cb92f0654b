// Streaming and data buffer objects as a client drives them, against the simulated device on
// .50.3 of the test network (a 64-channel headstage in the first slot): creation from a first channel,
// acquisition from start to stop, and the data buffers with their samples.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com_test_support.h"
#include "support/test_network.h"
#include "tavroapi_h.h"

namespace {

// Drives the COM interfaces the way a client does: each test opens channel objects by module and
// channel name, has the root object create a streaming object from the first channel, then checks
// status codes, output values and error descriptions. A refused call is expected to return
// DISP_E_EXCEPTION, and its text is read right after it, before another call can replace it. The
// variable exists for its initializer, which registers the environment before the tests run;
// googletest then owns that object.
const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// Has static storage because the fixture template is bound to this object itself; a std::wstring
// cannot be passed as a template argument by value.
const std::wstring kDevice = tavrotest::WideTestAddress(50, 3);

class StreamingObjects : public OpenDeviceSuite<kDevice> {};

TEST_F(StreamingObjects, HeadstageAcquisitionFromStartToStop) {
  Ref<ITavroChannel> first = OpenChannel(L"Headstage1", L"ai1");
  Ref<ITavroChannel> second = OpenChannel(L"Headstage1", L"ai2");
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(first.get(), acquisition.Out()), S_OK);
  Ref<IUnknown> base;
  EXPECT_EQ(acquisition->QueryInterface(IID_ITavroInputStreaming, base.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(acquisition->AddChannel(second.get()), S_OK);

  double rate = 0;
  ULONG numerator = 0, denominator = 0;
  // The request for 1000.0 succeeds but does not change the rate: it reads back as 25000.0, and as
  // the fraction 25000/1.
  EXPECT_EQ(acquisition->put_SampleRate(1000.0), S_OK);
  EXPECT_EQ(acquisition->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(acquisition->get_SampleRateNum(&numerator), S_OK);
  EXPECT_EQ(acquisition->get_SampleRateDen(&denominator), S_OK);
  EXPECT_EQ(rate, 25000.0);
  EXPECT_EQ(numerator, 25000u);
  EXPECT_EQ(denominator, 1u);

  Ref<ITavroChannel> speaker = OpenChannel(L"AudioMonitorSpeaker", L"ao1");
  EXPECT_EQ(acquisition->ConnectAudioMonitor(second.get(), speaker.get()), S_OK);
  // The speaker is a valid destination but not a valid source, so using it as both isolates the
  // check on the source.
  EXPECT_EQ(acquisition->ConnectAudioMonitor(speaker.get(), speaker.get()), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeDescription(), L"Source channel must be a Headstage channel");

  ASSERT_EQ(acquisition->Start(), S_OK);
  ULONG queued = 0;
  ASSERT_EQ(acquisition->WaitForData(5000, &queued), S_OK);
  // Fatal on zero, because fetching from an empty queue is an error and the checks below need a
  // real buffer.
  ASSERT_GT(queued, 0u);
  Ref<ITavroDataBuffer> buffer;
  ASSERT_EQ(acquisition->FetchNextBuffer(buffer.Out()), S_OK);
  EXPECT_EQ(acquisition->Stop(), S_OK);
  EXPECT_EQ(acquisition->Stop(), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeDescription(), L"The acquisition is not running");

  ULONG stream = 0;
  USHORT size = 0, type = 0;
  EXPECT_EQ(buffer->get_StreamID(&stream), S_OK);
  // Both channels are streaming, so either id is accepted; the test does not depend on whose data
  // arrives first.
  EXPECT_TRUE(stream == 320 || stream == 322) << stream;
  EXPECT_EQ(buffer->get_DataSize(&size), S_OK);
  // The size is in bytes: 1488 bytes of two-byte VT_I2 samples make 744 samples, hence the upper
  // bound of 743 for the zero-based array below.
  EXPECT_EQ(size, 1488);
  EXPECT_EQ(buffer->get_DataType(&type), S_OK);
  EXPECT_EQ(type, VT_I2);

  VARIANT samples;
  VariantInit(&samples);
  ASSERT_EQ(buffer->get_DataSamples(&samples), S_OK);
  // Must hold before V_ARRAY is used, since that member of the variant is meaningful only for an
  // array type.
  ASSERT_EQ(V_VT(&samples), VT_ARRAY | VT_I2);
  LONG upper = 0;
  SafeArrayGetUBound(V_ARRAY(&samples), 1, &upper);
  EXPECT_EQ(upper, 743);
  BYTE* data = nullptr;
  ASSERT_EQ(buffer->GetDataPointer(&data), S_OK);
  ASSERT_NE(data, nullptr);
  SHORT firstSample = 0;
  LONG index = 0;
  SafeArrayGetElement(V_ARRAY(&samples), &index, &firstSample);
  SHORT stored = 0;
  // Copies the bytes instead of casting the pointer, so no alignment of the data is assumed. The
  // first array element must equal the first stored sample.
  std::memcpy(&stored, data, sizeof stored);
  EXPECT_EQ(firstSample, stored);
  VariantClear(&samples);

  // The buffer keeps the device alive after the acquisition has gone.
  acquisition.Reset();
  // Starts at -1, outside the accepted values, so a call that wrote nothing would fail the check.
  LONG continued = -1;
  EXPECT_EQ(buffer->get_Continued(&continued), S_OK);
  EXPECT_TRUE(continued == 0 || continued == 1);
}

TEST_F(StreamingObjects, ClaimedChannelIsRefusedAndCountsStayUnchanged) {
  Ref<ITavroChannel> channel = OpenChannel(L"Headstage1", L"ai5");
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(channel.get(), acquisition.Out()), S_OK);
  // Counted after the first acquisition exists, so its own references are included and any
  // difference later comes from the refused calls.
  const ULONG channelCount = ReferenceCount(channel.get());
  const ULONG deviceCount = ReferenceCount(device_.get());

  // The non-null start value shows that a failed call writes null to its output. A raw pointer is
  // used so that no smart pointer would try to release the value 1.
  ITavroAnalogAcquisition* second = reinterpret_cast<ITavroAnalogAcquisition*>(1);
  EXPECT_EQ(root_->CreateAnalogAcquisition(channel.get(), &second), DISP_E_EXCEPTION);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(TakeDescription(), L"This channel is already in use by a different streaming operation");
  EXPECT_EQ(acquisition->AddChannel(channel.get()), DISP_E_EXCEPTION);
  TakeDescription();
  EXPECT_EQ(ReferenceCount(channel.get()), channelCount);
  EXPECT_EQ(ReferenceCount(device_.get()), deviceCount);

  ITavroDataBuffer* buffer = reinterpret_cast<ITavroDataBuffer*>(1);
  EXPECT_EQ(acquisition->FetchNextBuffer(&buffer), DISP_E_EXCEPTION);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(TakeDescription(), L"No buffers are acquired at the time of calling FetchNextBuffer");
}

// The device runs one headstage channel set: while one headstage acquisition runs, another's
// start is refused with an error object and the first goes on receiving.
TEST_F(StreamingObjects, SecondHeadstageAcquisitionWaitsForTheFirstToStop) {
  Ref<ITavroChannel> ai1 = OpenChannel(L"Headstage1", L"ai1");
  Ref<ITavroChannel> ai9 = OpenChannel(L"Headstage1", L"ai9");
  Ref<ITavroAnalogAcquisition> first, second;
  ASSERT_EQ(root_->CreateAnalogAcquisition(ai1.get(), first.Out()), S_OK);
  // Creation succeeds because the two acquisitions claim different channels; the conflict appears
  // only at Start.
  ASSERT_EQ(root_->CreateAnalogAcquisition(ai9.get(), second.Out()), S_OK);
  ASSERT_EQ(first->Start(), S_OK);
  EXPECT_EQ(second->Start(), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeDescription(), L"Another headstage acquisition of this device is already running");
  // The refused start must not leave the second object marked as running.
  EXPECT_EQ(second->Stop(), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeDescription(), L"The acquisition is not running");
  ULONG queued = 0;
  EXPECT_EQ(first->WaitForData(5000, &queued), S_OK);
  EXPECT_GT(queued, 0u);
  ASSERT_EQ(first->Stop(), S_OK);
  // The same object starts once the first has stopped, so a refused start does not require
  // creating it again.
  EXPECT_EQ(second->Start(), S_OK);
  EXPECT_EQ(second->Stop(), S_OK);
}

TEST_F(StreamingObjects, PanelAnalogInputAndDigitalPorts) {
  // A whole range of inputs is opened here as one channel object.
  Ref<ITavroChannel> panel = OpenChannel(L"PanelAnalogInput", L"ai1-ai32");
  Ref<ITavroChannel> speaker = OpenChannel(L"AudioMonitorSpeaker", L"ao1");
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(panel.get(), acquisition.Out()), S_OK);
  EXPECT_EQ(acquisition->ConnectAudioMonitor(panel.get(), speaker.get()), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeDescription(), L"Audio monitoring is not supported for front panel analog input");
  // A null channel gives plain E_FAIL instead of DISP_E_EXCEPTION, so no description is read.
  EXPECT_EQ(acquisition->ConnectAudioMonitor(nullptr, speaker.get()), E_FAIL);

  Ref<ITavroChannel> port = OpenChannel(L"PanelDigitalIO", L"port1");
  Ref<ITavroDigitalInputStreaming> streaming;
  ASSERT_EQ(root_->CreateDigitalInputStreaming(port.get(), streaming.Out()), S_OK);
  double rate = 0;
  // As with the analog object, an unsupported rate is accepted without error and the rate stays at
  // 25000.0.
  EXPECT_EQ(streaming->put_SampleRate(5.0), S_OK);
  EXPECT_EQ(streaming->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(rate, 25000.0);
  // The panel channel is analog and already claimed by the acquisition above; only the refusal is
  // checked, not its text.
  EXPECT_EQ(streaming->AddChannel(panel.get()), DISP_E_EXCEPTION);
  TakeDescription();
}

}  // namespace
