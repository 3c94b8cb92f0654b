// A C++ client of tavroapi.dll against the simulated device on .70.5 of the test network (serial 0xbeef, a
// 64-channel headstage in slot 1, nothing in slot 2, a microcontroller headstage in slot 3):
// early binding through the interface header and late binding by member name, the way MATLAB
// or Python reach the same members. Array results are read element by element; failures are
// read back as HRESULT, error object and exception information; reference counts are followed
// across release orders.
#include "com_client.h"

#include <functional>
#include <string>
#include <vector>

#include "dll_path.h"
#include "support/simulator_control.h"
#include "support/test_network.h"

namespace {

using clients::Get;
using clients::Invoke;
using clients::LateCall;
using clients::Narrow;
using clients::Ref;
using clients::ReferenceCount;
using clients::StringArgument;
using clients::TakeObject;
using clients::TakeStrings;
using clients::TakeThreadError;
using clients::Text;
using clients::ThreadError;
using clients::Variant;

const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new clients::ComEnvironment);

const std::wstring kAddress = tavrotest::WideTestAddress(70, 5);
// The same address written as two numbers (127 and N * 65536 + 70 * 256 + 5 in the test network
// 127.N), which the resolver accepts.
const std::wstring kOtherSpelling = L"127." + std::to_wstring(tavrotest::TestNetwork() * 65536 + 70 * 256 + 5);

std::vector<std::wstring> Numbered(const wchar_t* prefix, int count) {
  std::vector<std::wstring> names;
  for (int i = 1; i <= count; ++i) names.push_back(prefix + std::to_wstring(i));
  return names;
}

unsigned long long ControlConnections() {
  tavrotest::SimulatorControl simulator(tavrotest::TestAddress(70, 5));
  return std::stoull(simulator.State().values.at("control-connections"));
}

HRESULT CreateRoot(Ref<ITavro>& root) {
  return CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, root.OutVoid());
}

// The module's own DllCanUnloadNow, from the same loaded module that object creation uses.
HRESULT CanUnloadNow() {
  HMODULE module = GetModuleHandleW(TavroapiDllPath().c_str());
  if (!module) return E_FAIL;  // not loaded: nothing of it can be alive
  auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  return canUnloadNow ? canUnloadNow() : E_FAIL;
}

class DeviceClient : public clients::OpenDeviceSuite<kAddress> {};

TEST_F(DeviceClient, OneDeviceObjectPerAddressAndOneConnection) {
  const unsigned long long connections = ControlConnections();
  Ref<ITavroDevice> again;
  ASSERT_EQ(root_->OpenNetworkDevice(Text(kAddress.c_str()), again.Out()), S_OK);
  EXPECT_EQ(again.get(), device_.get());
  Ref<ITavroDevice> otherSpelling;
  ASSERT_EQ(root_->OpenNetworkDevice(Text(kOtherSpelling.c_str()), otherSpelling.Out()), S_OK);
  EXPECT_EQ(otherSpelling.get(), device_.get());
  Ref<IUnknown> first, second;
  ASSERT_EQ(again->QueryInterface(IID_IUnknown, first.OutVoid()), S_OK);
  ASSERT_EQ(device_->QueryInterface(IID_IUnknown, second.OutVoid()), S_OK);
  EXPECT_EQ(first.get(), second.get()) << "COM identity";
  EXPECT_EQ(ControlConnections(), connections) << "the device is connected once";
}

// The array-valued members as a late-bound client receives them: a VARIANT holding a
// one-dimensional array of strings from index 0, read element by element. The early-bound
// properties give the same elements.
TEST_F(DeviceClient, ArrayMembersElementByElement) {
  const std::vector<std::wstring> modules{L"PanelAnalogInput", L"PanelAnalogOutput", L"PanelDigitalIO",
                                          L"AudioMonitorSpeaker", L"AudioMonitorLineOutput", L"Headstage1",
                                          L"Headstage3"};
  struct Case {
    const wchar_t* module;  // nullptr: the device itself
    const wchar_t* member;
    std::vector<std::wstring> names;
  };
  const Case cases[] = {
      {nullptr, L"InstalledModules", modules},
      {nullptr, L"Channels", {}},
      {L"Headstage1", L"Channels", Numbered(L"ai", 64)},
      {L"Headstage1", L"InstalledModules", {}},
      {L"Headstage3", L"Channels", Numbered(L"ai", 640)},
      {L"PanelAnalogInput", L"Channels", {L"ai1-ai32"}},
      {L"PanelDigitalIO", L"Channels", Numbered(L"port", 6)},
      {L"AudioMonitorSpeaker", L"Channels", {L"ao1"}},
      {L"AudioMonitorSpeaker", L"InstalledModules", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.module ? c.module : L"device") + " " + Narrow(c.member));
    Ref<ITavroModule> module;
    if (c.module) {
      module = OpenModule(c.module);
    } else {
      ASSERT_EQ(device_->QueryInterface(IID_ITavroModule, module.OutVoid()), S_OK);
    }
    ASSERT_TRUE(module);

    Variant late;
    Get(module.get(), c.member, late);
    ASSERT_EQ(late.type(), VT_ARRAY | VT_BSTR);
    EXPECT_EQ(clients::StringElements(V_ARRAY(&late.get())), c.names);

    SAFEARRAY* early = nullptr;
    const bool channels = std::wstring(c.member) == L"Channels";
    ASSERT_EQ(channels ? module->get_Channels(&early) : module->get_InstalledModules(&early), S_OK);
    EXPECT_EQ(TakeStrings(early), c.names);
  }
}

TEST_F(DeviceClient, SerialNumbersAndChannelIdentifiersLateBound) {
  Variant serial;
  Get(device_.get(), L"SerialNumber", serial);
  ASSERT_EQ(serial.type(), VT_BSTR);
  EXPECT_STREQ(V_BSTR(&serial.get()), L"beef");

  struct Case {
    const wchar_t* module;
    const wchar_t* serial;
    const wchar_t* channel;
    USHORT id;
  };
  const Case cases[] = {
      {L"Headstage1", L"0102", L"ai33", 383}, {L"Headstage3", L"0c03", L"ai640", 1919},
      {L"PanelAnalogInput", L"", L"ai1-ai32", 6400}, {L"PanelDigitalIO", L"", L"port3", 6434},
      {L"AudioMonitorSpeaker", L"", L"ao1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.module));
    Text name(c.module);
    Variant module;
    ASSERT_EQ(Invoke(device_.get(), L"OpenModule", DISPATCH_METHOD, {StringArgument(name)}, &module).hr, S_OK);
    Ref<IDispatch> object = TakeObject(module);
    ASSERT_TRUE(object);
    Variant text;
    Get(object.get(), L"SerialNumber", text);
    ASSERT_EQ(text.type(), VT_BSTR);
    ASSERT_NE(V_BSTR(&text.get()), nullptr) << "a real, empty string";
    EXPECT_EQ(std::wstring(V_BSTR(&text.get())), c.serial);

    Text channelName(c.channel);
    Variant channel;
    ASSERT_EQ(Invoke(object.get(), L"OpenChannel", DISPATCH_METHOD, {StringArgument(channelName)}, &channel).hr,
              S_OK);
    Ref<IDispatch> channelObject = TakeObject(channel);
    ASSERT_TRUE(channelObject);
    Variant id;
    Get(channelObject.get(), L"ID", id);
    ASSERT_EQ(id.type(), VT_UI2);
    EXPECT_EQ(V_UI2(&id.get()), c.id);
  }
}

// Every failure reaches a C++ client twice over: early-bound as DISP_E_EXCEPTION with the
// thread's error object, late-bound as DISP_E_EXCEPTION with the exception information filled
// from it. Both carry the description, the source ProgID and (early-bound) the interface GUID,
// and the object says it supports error information for that interface.
TEST_F(DeviceClient, FailuresAsHresultErrorObjectAndExceptionInformation) {
  Ref<ITavroModule> headstage = OpenModule(L"Headstage1");
  Ref<ITavroModule> speakerModule = OpenModule(L"AudioMonitorSpeaker");
  Ref<ITavroSpeaker> speaker;
  ASSERT_EQ(speakerModule->QueryInterface(IID_ITavroSpeaker, speaker.OutVoid()), S_OK);
  Ref<ITavroChannel> speakerChannel;
  ASSERT_EQ(speakerModule->OpenChannel(Text(L"ao1"), speakerChannel.Out()), S_OK);

  Text ai65(L"ai65"), slot2(L"Headstage2"), ai1(L"ai1"), unresolvable(L"no-such-host.invalid");
  VARIANT volume;
  VariantInit(&volume);
  V_VT(&volume) = VT_R8;
  V_R8(&volume) = 1.5;
  struct Failure {
    const char* what;
    std::function<HRESULT(void**)> early;  // stores its object result, which must stay null
    IDispatch* object;
    const wchar_t* member;
    WORD flags;
    VARIANT argument;
    const wchar_t* description;  // nullptr: any non-empty text
    const wchar_t* source;
    const IID& guid;
  };
  const Failure failures[] = {
      {"invalid channel name",
       [&](void** out) { return headstage->OpenChannel(ai65, reinterpret_cast<ITavroChannel**>(out)); },
       headstage.get(), L"OpenChannel", DISPATCH_METHOD, StringArgument(ai65), L"Invalid channel name",
       L"tavroapi.TavroModule.1", IID_ITavroModule},
      {"headstage not ready",
       [&](void** out) { return device_->OpenModule(slot2, reinterpret_cast<ITavroModule**>(out)); },
       device_.get(), L"OpenModule", DISPATCH_METHOD, StringArgument(slot2), L"The requested headstage is not ready",
       L"tavroapi.TavroDevice.1", IID_ITavroModule},
      {"no channels on the device",
       [&](void** out) { return device_->OpenChannel(ai1, reinterpret_cast<ITavroChannel**>(out)); },
       device_.get(), L"OpenChannel", DISPATCH_METHOD, StringArgument(ai1),
       L"There are no channels on the base Tavro device. Please open its modules.", L"tavroapi.TavroDevice.1",
       IID_ITavroDevice},
      {"volume out of range", [&](void** out) {
         *out = nullptr;  // a put has no result
         return speaker->put_Volume(1.5);
       }, speaker.get(), L"Volume",
       DISPATCH_PROPERTYPUT, volume, L"Invalid speaker volume (must be between 0.0 and 1.0)",
       L"tavroapi.TavroSpeaker.1", IID_ITavroModule},
      {"speaker channel as first channel",
       [&](void** out) {
         return root_->CreateAnalogAcquisition(speakerChannel.get(), reinterpret_cast<ITavroAnalogAcquisition**>(out));
       },
       root_.get(), L"CreateAnalogAcquisition", DISPATCH_METHOD, clients::ObjectArgument(speakerChannel.get()),
       L"Analog acquisition can not be created with this type of channel", L"tavroapi.Tavro.1", IID_ITavro},
      {"unresolvable name",
       [&](void** out) { return root_->OpenNetworkDevice(unresolvable, reinterpret_cast<ITavroDevice**>(out)); },
       root_.get(), L"OpenNetworkDevice", DISPATCH_METHOD, StringArgument(unresolvable), nullptr,
       L"tavroapi.Tavro.1", IID_ITavro},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    void* result = reinterpret_cast<void*>(1);  // garbage on entry is overwritten
    EXPECT_EQ(f.early(&result), DISP_E_EXCEPTION);
    EXPECT_EQ(result, nullptr);
    ThreadError error = TakeThreadError();
    ASSERT_TRUE(error.present);
    if (f.description) {
      EXPECT_EQ(error.description, f.description);
    } else {
      EXPECT_FALSE(error.description.empty());
    }
    EXPECT_EQ(error.source, f.source);
    EXPECT_TRUE(IsEqualGUID(error.guid, f.guid));
    Ref<ISupportErrorInfo> support;
    ASSERT_EQ(f.object->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(f.guid), S_OK);

    Variant late;
    LateCall call = Invoke(f.object, f.member, f.flags, {f.argument}, &late);
    EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(call.scode, DISP_E_EXCEPTION);
    EXPECT_EQ(call.description, error.description);
    EXPECT_EQ(call.source, f.source);
    // No object comes back (the dispatch layer may pass the null [out] pointer on as a null object).
    EXPECT_TRUE(late.type() == VT_EMPTY || (late.type() == VT_DISPATCH && !V_DISPATCH(&late.get())))
        << late.type();
  }
  // A refused volume leaves the device's volume as it was.
  double level = -1;
  EXPECT_EQ(speaker->get_Volume(&level), S_OK);
  EXPECT_EQ(level, 0.0);
}

// Opening a device that is already open by another spelling of its address hands out the same
// object with one more reference; every module and channel holds the device object, not the
// module it came from.
TEST_F(DeviceClient, ModulesAndChannelsHoldTheDeviceObject) {
  const ULONG base = ReferenceCount(device_.get());
  Ref<ITavroDevice> again;
  ASSERT_EQ(root_->OpenNetworkDevice(Text(kOtherSpelling.c_str()), again.Out()), S_OK);
  EXPECT_EQ(ReferenceCount(device_.get()), base + 1);
  again.Reset();

  Ref<ITavroModule> headstage = OpenModule(L"Headstage1");
  EXPECT_EQ(ReferenceCount(device_.get()), base + 1);
  Ref<ITavroChannel> channel;
  ASSERT_EQ(headstage->OpenChannel(Text(L"ai2"), channel.Out()), S_OK);
  EXPECT_EQ(ReferenceCount(device_.get()), base + 2);
  EXPECT_EQ(ReferenceCount(headstage.get()), 1u) << "the channel does not hold its module";
  Ref<ITavroChannel> failed;
  EXPECT_EQ(headstage->OpenChannel(Text(L"ai0"), failed.Out()), DISP_E_EXCEPTION);
  TakeThreadError();
  EXPECT_EQ(ReferenceCount(device_.get()), base + 2) << "a failed open holds nothing";
  headstage.Reset();
  EXPECT_EQ(ReferenceCount(device_.get()), base + 1);
  channel.Reset();
  EXPECT_EQ(ReferenceCount(device_.get()), base);
}

// Release orders a client may choose: whichever object goes last, the session stays usable
// until then and closes with it, and the module can unload afterwards. The simulator counts the
// control connections: a new open after a full release makes a new session.
TEST(ReleaseOrder, EveryOrderClosesTheSessionWithTheLastObject) {
  enum Object { kRoot, kDevice, kModule, kChannel };
  const std::vector<std::vector<Object>> orders{
      {kRoot, kModule, kChannel, kDevice},  // root first, device last
      {kDevice, kRoot, kModule, kChannel},  // device first, a channel last
      {kChannel, kModule, kDevice, kRoot},  // the reverse of creation
      {kRoot, kDevice, kChannel, kModule},  // a module last
  };
  for (const std::vector<Object>& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    const unsigned long long connections = ControlConnections();
    Ref<ITavro> root;
    ASSERT_EQ(CreateRoot(root), S_OK);
    Ref<ITavroDevice> device;
    ASSERT_EQ(root->OpenNetworkDevice(Text(kAddress.c_str()), device.Out()), S_OK);
    EXPECT_EQ(ControlConnections(), connections + 1) << "a new session";
    Ref<ITavroModule> module;
    ASSERT_EQ(device->OpenModule(Text(L"Headstage1"), module.Out()), S_OK);
    Ref<ITavroChannel> channel;
    ASSERT_EQ(module->OpenChannel(Text(L"ai1"), channel.Out()), S_OK);

    for (Object next : order) {
      // What is still held keeps working.
      if (device) {
        BSTR serial = nullptr;
        EXPECT_EQ(device->get_SerialNumber(&serial), S_OK);
        SysFreeString(serial);
      }
      if (module) {
        SAFEARRAY* names = nullptr;
        EXPECT_EQ(module->get_Channels(&names), S_OK);
        EXPECT_EQ(TakeStrings(names).size(), 64u);
      }
      if (channel) {
        USHORT id = 0;
        EXPECT_EQ(channel->get_ID(&id), S_OK);
        EXPECT_EQ(id, 320);
      }
      EXPECT_EQ(CanUnloadNow(), S_FALSE);
      switch (next) {
        case kRoot: root.Reset(); break;
        case kDevice: device.Reset(); break;
        case kModule: module.Reset(); break;
        case kChannel: channel.Reset(); break;
      }
    }
    EXPECT_EQ(CanUnloadNow(), S_OK) << "nothing of the component is alive";
  }
  // The last session has closed: the device opens afresh.
  const unsigned long long connections = ControlConnections();
  Ref<ITavro> root;
  ASSERT_EQ(CreateRoot(root), S_OK);
  Ref<ITavroDevice> device;
  ASSERT_EQ(root->OpenNetworkDevice(Text(kAddress.c_str()), device.Out()), S_OK);
  EXPECT_EQ(ControlConnections(), connections + 1);
}

}  // namespace
