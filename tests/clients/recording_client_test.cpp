// A C++ client recording from the simulated device on .70.6 of the test network (a 64-channel headstage in
// slot 1): headstage, front-panel analog and digital streams started, waited for and fetched,
// every buffer property read, and the samples of DataSamples read element by element from the
// VARIANT a late-bound client receives, checked against the simulator's sample function. Also
// the lifetime of a data buffer that outlives its streaming object, its device and its root.
#include "com_client.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dll_path.h"
#include "sim/sample_function.h"
#include "support/simulator_control.h"
#include "support/test_network.h"

namespace {

using clients::Get;
using clients::Invoke;
using clients::Narrow;
using clients::Ref;
using clients::ReferenceCount;
using clients::TakeThreadError;
using clients::Text;
using clients::ThreadError;
using clients::Variant;

const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new clients::ComEnvironment);

const std::wstring kAddress = tavrotest::WideTestAddress(70, 6);
constexpr std::uint32_t kHeadstageSamples = 744;  // the simulator's samples per datagram
constexpr std::uint32_t kPanelSamples = 736;      // 23 frames of 32 inputs

HRESULT CanUnloadNow() {
  HMODULE module = GetModuleHandleW(TavroapiDllPath().c_str());
  if (!module) return E_FAIL;
  auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  return canUnloadNow ? canUnloadNow() : E_FAIL;
}

// Everything a client reads from one data buffer; the samples through the late-bound
// DataSamples, element by element, the raw bytes through GetDataPointer.
struct Buffer {
  std::uint32_t streamId = 0;
  std::uint32_t timestamp = 0;
  long continued = -1;
  std::uint16_t dataSize = 0;
  std::uint16_t dataType = 0;
  VARTYPE samplesType = VT_EMPTY;
  std::vector<std::uint16_t> samples;  // as 16-bit patterns
  std::vector<std::uint8_t> bytes;
};

void ReadBuffer(ITavroDataBuffer* buffer, Buffer& out) {
  ULONG streamId = 0, timestamp = 0;
  LONG continued = -1;
  USHORT size = 0, type = 0;
  ASSERT_EQ(buffer->get_StreamID(&streamId), S_OK);
  ASSERT_EQ(buffer->get_Timestamp(&timestamp), S_OK);
  ASSERT_EQ(buffer->get_Continued(&continued), S_OK);
  ASSERT_EQ(buffer->get_DataSize(&size), S_OK);
  ASSERT_EQ(buffer->get_DataType(&type), S_OK);
  out.streamId = streamId;
  out.timestamp = timestamp;
  out.continued = continued;
  out.dataSize = size;
  out.dataType = type;

  Variant samples;
  Get(buffer, L"DataSamples", samples);
  out.samplesType = samples.type();
  ASSERT_TRUE(samples.type() & VT_ARRAY);
  SAFEARRAY* array = V_ARRAY(&samples.get());
  ASSERT_EQ(SafeArrayGetDim(array), 1u);
  LONG lower = 1, upper = -2;
  ASSERT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  ASSERT_EQ(lower, 0);
  for (LONG i = 0; i <= upper; ++i) {
    std::uint16_t element = 0;  // SHORT or USHORT, the same two bytes
    ASSERT_EQ(SafeArrayGetElement(array, &i, &element), S_OK);
    out.samples.push_back(element);
  }

  BYTE* data = nullptr;
  ASSERT_EQ(buffer->GetDataPointer(&data), S_OK);
  ASSERT_NE(data, nullptr);
  out.bytes.assign(data, data + size);
}

// The samples of a buffer as the simulator made them, and the bytes they came in.
void ExpectSamples(const Buffer& b) {
  ASSERT_EQ(b.samples.size(), b.dataSize / 2u);
  for (std::size_t i = 0; i < b.samples.size(); ++i) {
    const std::uint32_t n = b.timestamp + static_cast<std::uint32_t>(i);
    // Headstage and digital streams: the sample function; the front-panel stream, reordered
    // into input order: input j of frame f is f * 32 + j, so the stream counts up by one.
    const std::uint16_t expected = b.streamId == tavrosim::kPanelAnalogStreamId
                                       ? static_cast<std::uint16_t>(n)
                                       : tavrosim::StreamSample(b.streamId, n);
    if (b.samples[i] != expected) {
      ADD_FAILURE() << "stream " << b.streamId << " sample " << i << " of buffer at " << b.timestamp << ": "
                    << b.samples[i] << ", expected " << expected;
      return;
    }
    // Little-endian in the buffer, the first byte the less significant.
    ASSERT_EQ(b.bytes[2 * i] | (b.bytes[2 * i + 1] << 8), b.samples[i]);
  }
}

// Waits for and fetches buffers until every stream in `streams` has delivered `perStream`
// buffers (or 20 s have passed), and checks each as it comes.
template <class Streaming>
std::map<std::uint32_t, std::vector<Buffer>> Record(Streaming* streaming, const std::set<std::uint32_t>& streams,
                                                    std::size_t perStream) {
  std::map<std::uint32_t, std::vector<Buffer>> received;
  auto complete = [&] {
    for (std::uint32_t id : streams)
      if (received[id].size() < perStream) return false;
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!complete() && std::chrono::steady_clock::now() < deadline) {
    ULONG queued = 0;
    EXPECT_EQ(streaming->WaitForData(500, &queued), S_OK);
    ULONG acquired = 0;
    EXPECT_EQ(streaming->get_BuffersAcquired(&acquired), S_OK);
    EXPECT_GE(acquired, queued) << "buffers stay queued until fetched";
    for (ULONG i = 0; i < acquired; ++i) {
      Ref<ITavroDataBuffer> buffer;
      EXPECT_EQ(streaming->FetchNextBuffer(buffer.Out()), S_OK);
      if (!buffer) break;
      Buffer b;
      ReadBuffer(buffer.get(), b);
      EXPECT_TRUE(streams.count(b.streamId)) << "stream " << b.streamId << " was not asked for";
      received[b.streamId].push_back(std::move(b));
    }
  }
  EXPECT_TRUE(complete()) << "not every stream delivered " << perStream << " buffers";
  return received;
}

// Consecutive buffers of one stream follow each other without a gap and say so.
void ExpectContinuous(const std::vector<Buffer>& buffers, std::uint32_t samplesPerBuffer) {
  for (std::size_t i = 1; i < buffers.size(); ++i) {
    EXPECT_EQ(buffers[i].timestamp, buffers[i - 1].timestamp + samplesPerBuffer) << "stream " << buffers[i].streamId;
    EXPECT_EQ(buffers[i].continued, 1) << "stream " << buffers[i].streamId;
  }
}

class Recording : public clients::OpenDeviceSuite<kAddress> {};

TEST_F(Recording, HeadstageChannelsWithTheAudioMonitor) {
  Ref<ITavroChannel> ai1 = OpenChannel(L"Headstage1", L"ai1");
  Ref<ITavroChannel> ai2 = OpenChannel(L"Headstage1", L"ai2");
  Ref<ITavroChannel> ai64 = OpenChannel(L"Headstage1", L"ai64");
  Ref<ITavroChannel> speaker = OpenChannel(L"AudioMonitorSpeaker", L"ao1");
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(ai1.get(), acquisition.Out()), S_OK);
  ASSERT_EQ(acquisition->AddChannel(ai2.get()), S_OK);
  ASSERT_EQ(acquisition->AddChannel(ai64.get()), S_OK);
  EXPECT_EQ(acquisition->AddChannel(nullptr), E_FAIL);
  EXPECT_FALSE(TakeThreadError().present) << "E_FAIL comes without an error object";

  double rate = 0;
  ULONG numerator = 0, denominator = 0;
  EXPECT_EQ(acquisition->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(acquisition->get_SampleRateNum(&numerator), S_OK);
  EXPECT_EQ(acquisition->get_SampleRateDen(&denominator), S_OK);
  EXPECT_EQ(rate, 25000.0);
  EXPECT_EQ(numerator, 25000u);
  EXPECT_EQ(denominator, 1u);

  ASSERT_EQ(acquisition->ConnectAudioMonitor(ai2.get(), speaker.get()), S_OK);
  tavrotest::SimulatorControl simulator(tavrotest::TestAddress(70, 6));
  EXPECT_EQ(simulator.State().monitorOrdinal, 1u) << "ai2 is the second of the set in identifier order";

  ASSERT_EQ(acquisition->Start(), S_OK);
  ASSERT_EQ(acquisition->put_PacketsLost(0), S_OK);
  auto received = Record(acquisition.get(), {320, 322, 381}, 3);
  ASSERT_EQ(acquisition->Stop(), S_OK);
  EXPECT_EQ(acquisition->Stop(), DISP_E_EXCEPTION);
  ThreadError error = TakeThreadError();
  EXPECT_EQ(error.description, L"The acquisition is not running");
  EXPECT_EQ(error.source, L"tavroapi.TavroAnalogAcquisition.1");
  EXPECT_TRUE(IsEqualGUID(error.guid, IID_ITavroAnalogAcquisition));
  Ref<ISupportErrorInfo> support;
  ASSERT_EQ(acquisition->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITavroInputStreaming), S_OK);
  // Late-bound, the same failure comes as exception information.
  Variant nothing;
  clients::LateCall late = Invoke(acquisition.get(), L"Stop", DISPATCH_METHOD, {}, &nothing);
  EXPECT_EQ(late.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(late.description, L"The acquisition is not running");
  EXPECT_EQ(late.source, L"tavroapi.TavroAnalogAcquisition.1");

  for (auto& [id, buffers] : received) {
    SCOPED_TRACE("stream " + std::to_string(id));
    for (const Buffer& b : buffers) {
      EXPECT_EQ(b.streamId, id);
      EXPECT_EQ(b.dataType, VT_I2);
      EXPECT_EQ(b.samplesType, VT_ARRAY | VT_I2);
      EXPECT_EQ(b.dataSize, kHeadstageSamples * 2);
      ExpectSamples(b);
    }
    ExpectContinuous(buffers, kHeadstageSamples);
  }
  ULONGLONG lost = 99;
  EXPECT_EQ(acquisition->get_PacketsLost(&lost), S_OK);
  EXPECT_EQ(lost, 0u);

  // The counter is 64 bits wide, also late-bound.
  VARIANT big;
  VariantInit(&big);
  V_VT(&big) = VT_UI8;
  V_UI8(&big) = (1ull << 40) + 5;
  Variant none;
  EXPECT_EQ(Invoke(acquisition.get(), L"PacketsLost", DISPATCH_PROPERTYPUT, {big}, &none).hr, S_OK);
  Variant readBack;
  Get(acquisition.get(), L"PacketsLost", readBack);
  ASSERT_EQ(readBack.type(), VT_UI8);
  EXPECT_EQ(V_UI8(&readBack.get()), (1ull << 40) + 5);
}

TEST_F(Recording, FrontPanelAnalogInputAtAChosenRateInInputOrder) {
  Ref<ITavroChannel> inputs = OpenChannel(L"PanelAnalogInput", L"ai1-ai32");
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(inputs.get(), acquisition.Out()), S_OK);
  ASSERT_EQ(acquisition->put_SampleRate(10000), S_OK);
  double rate = 0;
  ULONG numerator = 0, denominator = 0;
  EXPECT_EQ(acquisition->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(acquisition->get_SampleRateNum(&numerator), S_OK);
  EXPECT_EQ(acquisition->get_SampleRateDen(&denominator), S_OK);
  EXPECT_EQ(rate, 10000.0);
  EXPECT_EQ(numerator, 10000u);
  EXPECT_EQ(denominator, 1u);

  ASSERT_EQ(acquisition->Start(), S_OK);
  EXPECT_EQ(acquisition->put_SampleRate(20000), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeThreadError().description, L"Sample rate cannot be updated while acquisition is running");
  auto received = Record(acquisition.get(), {tavrosim::kPanelAnalogStreamId}, 4);
  ASSERT_EQ(acquisition->Stop(), S_OK);
  for (const Buffer& b : received[tavrosim::kPanelAnalogStreamId]) {
    EXPECT_EQ(b.dataType, VT_I2);
    EXPECT_EQ(b.samplesType, VT_ARRAY | VT_I2);
    EXPECT_EQ(b.dataSize, kPanelSamples * 2);
    EXPECT_EQ(b.timestamp % 32, 0u) << "buffers hold whole frames";
    ExpectSamples(b);
  }
  ExpectContinuous(received[tavrosim::kPanelAnalogStreamId], kPanelSamples);
}

TEST_F(Recording, DigitalPorts) {
  Ref<ITavroChannel> port1 = OpenChannel(L"PanelDigitalIO", L"port1");
  Ref<ITavroChannel> port4 = OpenChannel(L"PanelDigitalIO", L"port4");
  Ref<ITavroDigitalInputStreaming> streaming;
  ASSERT_EQ(root_->CreateDigitalInputStreaming(port1.get(), streaming.Out()), S_OK);
  ASSERT_EQ(streaming->AddChannel(port4.get()), S_OK);
  ASSERT_EQ(streaming->Start(), S_OK);
  auto received = Record(streaming.get(), {6432, 6435}, 3);
  ASSERT_EQ(streaming->Stop(), S_OK);
  EXPECT_EQ(streaming->Stop(), DISP_E_EXCEPTION);
  ThreadError error = TakeThreadError();
  EXPECT_EQ(error.description, L"The streaming is not running");
  EXPECT_EQ(error.source, L"tavroapi.TavroDigitalInputStreaming.1");
  EXPECT_TRUE(IsEqualGUID(error.guid, IID_ITavroDigitalInputStreaming));
  for (auto& [id, buffers] : received) {
    SCOPED_TRACE("stream " + std::to_string(id));
    for (const Buffer& b : buffers) {
      EXPECT_EQ(b.dataType, VT_UI2);
      EXPECT_EQ(b.samplesType, VT_ARRAY | VT_UI2);
      ExpectSamples(b);
    }
    ExpectContinuous(buffers, kHeadstageSamples);
  }
}

// Payload type 0x62 (signed samples of no declared kind) reaches the client as DataType 0 with
// signed samples; a datagram with an odd payload gives its odd size and leaves the last byte out
// of DataSamples.
TEST_F(Recording, TypeCodeWithoutAKindAndAnOddPayload) {
  tavrotest::SimulatorControl simulator(tavrotest::TestAddress(70, 6));
  simulator.SetPayloadType(tavrotest::StreamKind::Headstage, 0x62);
  simulator.AddDataFault("truncate stream=330 from=0 count=1 value=19");  // 12 header bytes + 7
  Ref<ITavroChannel> ai6 = OpenChannel(L"Headstage1", L"ai6");  // position 10: stream 330
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(ai6.get(), acquisition.Out()), S_OK);
  ASSERT_EQ(acquisition->Start(), S_OK);
  auto received = Record(acquisition.get(), {330}, 2);
  ASSERT_EQ(acquisition->Stop(), S_OK);
  simulator.ClearDataFaults();
  simulator.SetPayloadType(tavrotest::StreamKind::Headstage, 0x60);

  const std::vector<Buffer>& buffers = received[330];
  ASSERT_GE(buffers.size(), 2u);
  EXPECT_EQ(buffers[0].dataSize, 7u);
  EXPECT_EQ(buffers[0].samples.size(), 3u);
  EXPECT_EQ(buffers[1].dataSize, kHeadstageSamples * 2);
  EXPECT_EQ(buffers[1].timestamp, kHeadstageSamples) << "the short datagram still counted as the first";
  for (const Buffer& b : buffers) {
    EXPECT_EQ(b.dataType, 0u);
    EXPECT_EQ(b.samplesType, VT_ARRAY | VT_I2);
    ExpectSamples(b);
  }
}

// A client waiting for data does not hold up the other calls on the same device: while one
// thread waits on an acquisition that receives nothing, another opens a module (a control
// exchange with the device) and reads the serial number. The objects are free-threaded, so the
// waiting thread calls them directly.
TEST_F(Recording, WaitingForDataLeavesTheDeviceToOtherThreads) {
  Ref<ITavroChannel> ai7 = OpenChannel(L"Headstage1", L"ai7");
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(ai7.get(), acquisition.Out()), S_OK);

  struct Wait {
    ITavroAnalogAcquisition* acquisition;
    HANDLE started;
    volatile LONG done = 0;
    HRESULT hr = E_UNEXPECTED;
    ULONG queued = 99;

    // A thread procedure is stdcall, which a lambda's function pointer is not on 32-bit x86.
    static DWORD WINAPI Run(void* argument) {
      Wait& w = *static_cast<Wait*>(argument);
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      SetEvent(w.started);
      w.hr = w.acquisition->WaitForData(2500, &w.queued);  // not started: nothing comes
      InterlockedExchange(&w.done, 1);
      CoUninitialize();
      return 0;
    }
  } wait{acquisition.get(), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ASSERT_NE(wait.started, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &Wait::Run, &wait, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(wait.started, 5000), WAIT_OBJECT_0);
  Sleep(200);  // let the waiter block

  Ref<ITavroModule> speaker;
  EXPECT_EQ(device_->OpenModule(Text(L"AudioMonitorSpeaker"), speaker.Out()), S_OK);
  BSTR serial = nullptr;
  EXPECT_EQ(device_->get_SerialNumber(&serial), S_OK);
  SysFreeString(serial);
  EXPECT_EQ(InterlockedCompareExchange(&wait.done, 0, 0), 0) << "the calls finished while the other thread waited";

  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(wait.started);
  EXPECT_EQ(wait.hr, S_OK);
  EXPECT_EQ(wait.queued, 0u);
}

// Nor does a control exchange hold up a client that waits for data: while the device takes 1.5 s
// to answer a volume set on another thread, the datagrams that arrive are routed, and the wait
// returns them at once.
TEST_F(Recording, AControlExchangeLeavesWaitingForDataToOtherThreads) {
  tavrotest::SimulatorControl simulator(tavrotest::TestAddress(70, 6));
  Ref<ITavroChannel> ai9 = OpenChannel(L"Headstage1", L"ai9");
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(ai9.get(), acquisition.Out()), S_OK);
  Ref<ITavroModule> module;
  ASSERT_EQ(device_->OpenModule(Text(L"AudioMonitorSpeaker"), module.Out()), S_OK);
  Ref<ITavroSpeaker> speaker;
  ASSERT_EQ(module->QueryInterface(IID_ITavroSpeaker, speaker.OutVoid()), S_OK);
  ASSERT_EQ(acquisition->Start(), S_OK);
  simulator.SetReplyDelay(std::chrono::milliseconds(1500));
  simulator.ClearRequests();

  struct Volume {
    ITavroSpeaker* speaker;
    volatile LONG answered = 0;
    HRESULT hr = E_UNEXPECTED;

    static DWORD WINAPI Run(void* argument) {
      Volume& v = *static_cast<Volume*>(argument);
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      v.hr = v.speaker->put_Volume(0.5);
      InterlockedExchange(&v.answered, 1);
      CoUninitialize();
      return 0;
    }
  } volume{speaker.get()};
  HANDLE thread = CreateThread(nullptr, 0, &Volume::Run, &volume, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(simulator.WaitForRequestCount(1, std::chrono::milliseconds(5000))) << "the volume was never asked";

  ULONG queued = 0;
  EXPECT_EQ(acquisition->WaitForData(5000, &queued), S_OK);
  EXPECT_GT(queued, 0u);
  EXPECT_EQ(InterlockedCompareExchange(&volume.answered, 0, 0), 0) << "the wait waited for the other thread's exchange";

  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(volume.hr, S_OK);
  simulator.SetReplyDelay(std::chrono::milliseconds(0));
  EXPECT_EQ(acquisition->Stop(), S_OK);
}

// A data buffer outlives its streaming object, the client's device object and the root
// object: it stays readable, keeps the device open and the module loaded, and its release
// closes the session.
TEST_F(Recording, DataBufferOutlivesItsStreamingDeviceAndRoot) {
  Ref<ITavroChannel> ai5 = OpenChannel(L"Headstage1", L"ai5");
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(ai5.get(), acquisition.Out()), S_OK);
  const ULONG deviceBase = ReferenceCount(device_.get());
  ASSERT_EQ(acquisition->Start(), S_OK);
  ULONG queued = 0;
  for (int i = 0; i < 20 && queued == 0; ++i) ASSERT_EQ(acquisition->WaitForData(500, &queued), S_OK);
  ASSERT_GT(queued, 0u);
  Ref<ITavroDataBuffer> buffer;
  ASSERT_EQ(acquisition->FetchNextBuffer(buffer.Out()), S_OK);
  EXPECT_EQ(ReferenceCount(device_.get()), deviceBase + 1) << "the buffer holds the device object";
  EXPECT_EQ(ReferenceCount(acquisition.get()), 1u) << "and not the streaming object";

  const unsigned long long connections =
      std::stoull(tavrotest::SimulatorControl(tavrotest::TestAddress(70, 6)).State().values.at("control-connections"));
  // Release order: root first, then the acquisition (still running), the channel, the device.
  root_.Reset();
  acquisition.Reset();
  ai5.Reset();
  device_.Reset();
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a data buffer is alive";
  Buffer b;
  ReadBuffer(buffer.get(), b);
  EXPECT_EQ(b.streamId, 328u);  // ai5 sits at position 8 of the headstage's block
  ExpectSamples(b);
  buffer.Reset();
  EXPECT_EQ(CanUnloadNow(), S_OK);

  // The session closed with the buffer: the device opens afresh.
  Reopen();
  EXPECT_EQ(std::stoull(tavrotest::SimulatorControl(tavrotest::TestAddress(70, 6)).State().values.at("control-connections")),
            connections + 1);
}

}  // namespace
