// Device, module, speaker and channel objects bound to a session with the simulated device on
// .50.1 of the test network (serial 0xabcd, a 64-channel headstage in the first slot).
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com_test_support.h"
#include "support/test_network.h"
#include "tavroapi_h.h"

namespace {

// Registered while statics are initialised, so that gtest enters the apartment before the suite's
// SetUpTestSuite makes its first CoCreateInstance call. gtest owns and deletes the environment
// object.
const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);
const std::wstring kDevice = tavrotest::WideTestAddress(50, 1);

// Consumes `array`: the strings are copied out first and the array is then destroyed, so a caller
// must not use it again but may pass the same variable to the next getter. Also checks that the
// indices start at 0.
std::vector<std::wstring> Names(SAFEARRAY* array) {
  LONG lower = 0;
  std::vector<std::wstring> names = BstrElements(array, &lower);
  EXPECT_EQ(lower, 0);
  SafeArrayDestroy(array);
  return names;
}

class DeviceObjects : public OpenDeviceSuite<kDevice> {};

// `again` and `third` add references to the suite's device and drop them at the end of the test,
// so the suite's session stays open.
TEST_F(DeviceObjects, SameAddressGivesTheSameDeviceObject) {
  Ref<ITavroDevice> again;
  ASSERT_EQ(root_->OpenNetworkDevice(Text(kDevice.c_str()), again.Out()), S_OK);
  EXPECT_EQ(again.get(), device_.get());

  // A second root object shares the registry.
  Ref<ITavro> otherRoot;
  ASSERT_EQ(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, otherRoot.OutVoid()), S_OK);
  Ref<ITavroDevice> third;
  ASSERT_EQ(otherRoot->OpenNetworkDevice(Text(kDevice.c_str()), third.Out()), S_OK);
  EXPECT_EQ(third.get(), device_.get());
}

TEST_F(DeviceObjects, DeviceThatCannotBeOpenedLeavesNoObject) {
  // Nothing listens on .50.9.
  ITavroDevice* device = reinterpret_cast<ITavroDevice*>(1);
  // `device` enters as a non-null junk pointer, so finding null afterwards shows that the failing
  // call cleared it. A Ref would hide this, because Out() hands over a pointer that is already
  // null.
  EXPECT_EQ(root_->OpenNetworkDevice(Text(tavrotest::WideTestAddress(50, 9).c_str()), &device), DISP_E_EXCEPTION);
  EXPECT_EQ(device, nullptr);
  // Taking the error object also clears it from the thread, so it is read straight after the
  // failing call and kept for the checks.
  ThreadError error = TakeThreadError();
  EXPECT_FALSE(error.description.empty());
  EXPECT_EQ(error.source, L"tavroapi.Tavro.1");
  EXPECT_TRUE(IsEqualGUID(error.guid, IID_ITavro));
  EXPECT_EQ(root_->OpenNetworkDevice(Text(kDevice.c_str()), nullptr), E_POINTER);

  // A name is taken whole or refused: the device before a NUL is not the one named.
  const std::wstring cut = kDevice + std::wstring(L"\0.example", 9);
  // The explicit length 9 counts the NUL and the eight characters of .example. SysAllocStringLen
  // carries all of them into the BSTR, where Text would stop at the NUL and pass the plain,
  // working address.
  BSTR withNul = SysAllocStringLen(cut.data(), static_cast<UINT>(cut.size()));
  EXPECT_EQ(root_->OpenNetworkDevice(withNul, &device), DISP_E_EXCEPTION);
  SysFreeString(withNul);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(TakeDescription(), L"Invalid network name (it holds a NUL character)");
}

TEST_F(DeviceObjects, DeviceListsModulesAndHasNoChannels) {
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(device_->get_InstalledModules(&array), S_OK);
  std::vector<std::wstring> modules = Names(array);
  EXPECT_NE(std::find(modules.begin(), modules.end(), L"Headstage1"), modules.end());
  EXPECT_NE(std::find(modules.begin(), modules.end(), L"AudioMonitorSpeaker"), modules.end());
  ASSERT_EQ(device_->get_Channels(&array), S_OK);
  EXPECT_TRUE(Names(array).empty());

  BSTR serial = nullptr;
  ASSERT_EQ(device_->get_SerialNumber(&serial), S_OK);
  EXPECT_STREQ(serial, L"abcd");
  SysFreeString(serial);

  ITavroChannel* channel = reinterpret_cast<ITavroChannel*>(1);
  EXPECT_EQ(device_->OpenChannel(Text(L"ai1"), &channel), DISP_E_EXCEPTION);
  EXPECT_EQ(channel, nullptr);
  ThreadError error = TakeThreadError();
  EXPECT_EQ(error.description, L"There are no channels on the base Tavro device. Please open its modules.");
  EXPECT_EQ(error.source, L"tavroapi.TavroDevice.1");
  EXPECT_TRUE(IsEqualGUID(error.guid, IID_ITavroDevice));

  ITavroModule* module = reinterpret_cast<ITavroModule*>(1);
  // Headstage11 starts with the installed name Headstage1, so a lookup that matched only the
  // beginning would wrongly succeed.
  EXPECT_EQ(device_->OpenModule(Text(L"Headstage11"), &module), DISP_E_EXCEPTION);
  EXPECT_EQ(module, nullptr);
  error = TakeThreadError();
  EXPECT_EQ(error.source, L"tavroapi.TavroDevice.1");
  // The source names the object that was called, the device, but the GUID is the module
  // interface's; the refused OpenChannel above reports the device interface instead.
  EXPECT_TRUE(IsEqualGUID(error.guid, IID_ITavroModule));
}

TEST_F(DeviceObjects, HeadstageModuleAndItsChannels) {
  Ref<ITavroModule> headstage = OpenModule(L"Headstage1");
  ASSERT_NE(headstage.get(), nullptr);
  BSTR serial = nullptr;
  ASSERT_EQ(headstage->get_SerialNumber(&serial), S_OK);
  EXPECT_STREQ(serial, L"0102");
  SysFreeString(serial);
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(headstage->get_Channels(&array), S_OK);
  EXPECT_EQ(Names(array).size(), 64u);

  ITavroModule* sub = reinterpret_cast<ITavroModule*>(1);
  EXPECT_EQ(headstage->OpenModule(Text(L"x"), &sub), DISP_E_EXCEPTION);
  EXPECT_EQ(sub, nullptr);
  ThreadError error = TakeThreadError();
  EXPECT_EQ(error.description, L"There are no sub-modules on a Headstage-64");
  EXPECT_EQ(error.source, L"tavroapi.TavroModule.1");

  // A channel outlives the module it was opened from: it holds the device, not the module.
  Ref<ITavroChannel> channel;
  ASSERT_EQ(headstage->OpenChannel(Text(L"ai1"), channel.Out()), S_OK);
  // Drops the test's only reference to the module before the channel is used, so the ID read below
  // has to work without it.
  headstage.Reset();
  USHORT id = 0;
  EXPECT_EQ(channel->get_ID(&id), S_OK);
  EXPECT_EQ(id, 320);
}

TEST_F(DeviceObjects, SpeakerVolumeIsSharedByTheDevice) {
  Ref<ITavroModule> first = OpenModule(L"AudioMonitorSpeaker");
  Ref<ITavroModule> second = OpenModule(L"AudioMonitorSpeaker");
  Ref<ITavroSpeaker> speaker;
  ASSERT_EQ(first->QueryInterface(IID_ITavroSpeaker, speaker.OutVoid()), S_OK);
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(speaker->get_Channels(&array), S_OK);
  EXPECT_EQ(Names(array), std::vector<std::wstring>{L"ao1"});

  // Set through `first` and read back through `second` further down, which is what shows that the
  // two modules share one volume.
  EXPECT_EQ(speaker->put_Volume(0.555), S_OK);
  EXPECT_EQ(speaker->put_Volume(1.5), DISP_E_EXCEPTION);
  ThreadError error = TakeThreadError();
  EXPECT_EQ(error.description, L"Invalid speaker volume (must be between 0.0 and 1.0)");
  EXPECT_EQ(error.source, L"tavroapi.TavroSpeaker.1");
  // The call went through ITavroSpeaker, yet the expected GUID is that of ITavroModule.
  EXPECT_TRUE(IsEqualGUID(error.guid, IID_ITavroModule));

  // Late-bound on the pointer OpenModule returned: its IDispatch serves ITavroSpeaker.
  Ref<IDispatch> dispatch;
  ASSERT_EQ(second->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT volume;
  VariantInit(&volume);
  ASSERT_EQ(dispatch->Invoke(6, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, &volume, nullptr, nullptr), S_OK);
  EXPECT_EQ(V_VT(&volume), VT_R8);
  // 0.555 comes back rounded to 0.56. The refused 1.5 was tried in between, so this also shows
  // that a refusal leaves the volume as it was.
  EXPECT_DOUBLE_EQ(V_R8(&volume), 0.56);
}

// A streaming object starts only from a channel of the kind it streams.
TEST_F(DeviceObjects, StreamingRefusesChannelsOfOtherKinds) {
  struct Case {
    const wchar_t* module;
    const wchar_t* channel;
    bool analog;  // which creation is tried
    const wchar_t* message;
  };
  // Both directions are covered: the analog creation gets the speaker, which is not streamed, and
  // a digital port; the digital creation gets one channel of each analog kind. Opening each
  // channel has to succeed first, so the refusal comes from the creation itself.
  const Case cases[] = {
      {L"AudioMonitorSpeaker", L"ao1", true, L"Analog acquisition can not be created with this type of channel"},
      {L"PanelDigitalIO", L"port1", true, L"Analog acquisition can not be created with this type of channel"},
      {L"Headstage1", L"ai1", false, L"Digital input streaming can not be created with this type of channel"},
      {L"PanelAnalogInput", L"ai1-ai32", false,
       L"Digital input streaming can not be created with this type of channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel, c.channel + wcslen(c.channel)));
    Ref<ITavroModule> module = OpenModule(c.module);
    Ref<ITavroChannel> channel;
    ASSERT_EQ(module->OpenChannel(Text(c.channel), channel.Out()), S_OK);
    HRESULT hr;
    if (c.analog) {
      ITavroAnalogAcquisition* acquisition = reinterpret_cast<ITavroAnalogAcquisition*>(1);
      hr = root_->CreateAnalogAcquisition(channel.get(), &acquisition);
      EXPECT_EQ(acquisition, nullptr);
    } else {
      ITavroDigitalInputStreaming* streaming = reinterpret_cast<ITavroDigitalInputStreaming*>(1);
      hr = root_->CreateDigitalInputStreaming(channel.get(), &streaming);
      EXPECT_EQ(streaming, nullptr);
    }
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, c.message);
    EXPECT_EQ(error.source, L"tavroapi.Tavro.1");
  }
}

// Late-bound calls on a device object and a channel object, as a script or MATLAB makes them.
TEST_F(DeviceObjects, LateBoundSerialNumberAndChannelIdentifier) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(device_->Invoke(5, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(V_VT(&result), VT_BSTR);
  EXPECT_STREQ(V_BSTR(&result), L"abcd");
  // Frees the BSTR and leaves the variant empty for the next Invoke, which could otherwise
  // overwrite the pointer and leak the string.
  VariantClear(&result);

  Ref<ITavroModule> headstage = OpenModule(L"Headstage1");
  Ref<ITavroChannel> channel;
  ASSERT_EQ(headstage->OpenChannel(Text(L"ai34"), channel.Out()), S_OK);
  ASSERT_EQ(channel->Invoke(1, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(V_VT(&result), VT_UI2);
  // ai1 has ID 320 and ai34 has 321, so IDs do not follow the number in the channel's name: 320
  // plus 33 would be 353.
  EXPECT_EQ(V_UI2(&result), 321);
}

TEST_F(DeviceObjects, PanelAnalogInputOpenedByNameIsAGenericModule) {
  Ref<ITavroModule> panel = OpenModule(L"PanelAnalogInput");
  Ref<IUnknown> specific;
  // Contrast with the speaker, whose object from OpenModule does answer for its specific
  // interface.
  EXPECT_EQ(panel->QueryInterface(IID_ITavroPanelAnalogInput, specific.OutVoid()), E_NOINTERFACE);
  Ref<ITavroChannel> channel;
  ASSERT_EQ(panel->OpenChannel(Text(L"ai1-ai32"), channel.Out()), S_OK);
  USHORT id = 0;
  EXPECT_EQ(channel->get_ID(&id), S_OK);
  EXPECT_EQ(id, 6400);
}

// The device object holds its root object: released first, the root (and the socket library it
// started) stays until the device closes. The simulator serves one connection at a time, so the
// new open only succeeds if the first session has really closed. (Runs after the suite above
// has released its session.)
TEST(DeviceLifetime, ReleasingEverythingClosesTheSessionAndReopeningMakesANewOne) {
  // Local references instead of the suite's, so the test itself decides when the last one goes.
  Ref<ITavro> root;
  Ref<ITavroDevice> device;
  ASSERT_EQ(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, root.OutVoid()), S_OK);
  ASSERT_EQ(root->OpenNetworkDevice(Text(kDevice.c_str()), device.Out()), S_OK);
  Ref<ITavroModule> speaker;
  ASSERT_EQ(device->OpenModule(Text(L"AudioMonitorSpeaker"), speaker.Out()), S_OK);
  root.Reset();
  device.Reset();
  SAFEARRAY* array = nullptr;
  // Only `speaker` is held now; a successful call shows that it stays usable without the client's
  // root and device references.
  ASSERT_EQ(speaker->get_Channels(&array), S_OK);
  SafeArrayDestroy(array);
  // The last reference: the reopening below follows at once, with no wait, so the session has to
  // be closed by this release and not at some later time.
  speaker.Reset();

  ASSERT_EQ(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, root.OutVoid()), S_OK);
  ASSERT_EQ(root->OpenNetworkDevice(Text(kDevice.c_str()), device.Out()), S_OK);
  BSTR serial = nullptr;
  ASSERT_EQ(device->get_SerialNumber(&serial), S_OK);
  EXPECT_STREQ(serial, L"abcd");
  SysFreeString(serial);
}

}  // namespace
