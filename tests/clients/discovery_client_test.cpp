// A C++ client that finds devices with DetectNetworkDevices and opens what it found. It runs
// only on the segment of network namespaces that run-discovery-client builds (the broadcast
// never reaches the machine's own network): device 10.78.0.11 (serial 0x0011) answers at once,
// 10.78.0.12 (serial 0x0012) 50 ms later. The segment has no name server, so devices are listed
// by their dotted addresses. The program registers the component itself, in the private copy
// of the Wine prefix it runs in.
#include "com_client.h"

#include <string>
#include <vector>

#include "dll_path.h"

namespace {

using clients::Get;
using clients::Invoke;
using clients::Ref;
using clients::StringArgument;
using clients::TakeObject;
using clients::TakeStrings;
using clients::Text;
using clients::Variant;

const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new clients::ComEnvironment);

class DiscoveryClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HMODULE module = LoadLibraryW(TavroapiDllPath().c_str());
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
  }
};

TEST_F(DiscoveryClient, DetectedDevicesInTheOrderOfTheirAnswersAndOpenedByTheNamesFound) {
  const std::vector<std::wstring> expected{L"10.78.0.11", L"10.78.0.12"};
  Ref<ITavro> root;
  ASSERT_EQ(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, root.OutVoid()), S_OK);

  // Early-bound: an array of strings from index 0.
  SAFEARRAY* found = nullptr;
  ASSERT_EQ(root->DetectNetworkDevices(&found), S_OK);
  EXPECT_EQ(TakeStrings(found), expected);

  // Late-bound, as MATLAB or Python call it: the same array inside a VARIANT.
  Variant names;
  Get(root.get(), L"DetectNetworkDevices", names);
  ASSERT_EQ(names.type(), VT_ARRAY | VT_BSTR);
  const std::vector<std::wstring> lateNames = clients::StringElements(V_ARRAY(&names.get()));
  EXPECT_EQ(lateNames, expected);

  // Each name found opens its device.
  const wchar_t* serials[] = {L"0011", L"0012"};
  for (std::size_t i = 0; i < lateNames.size() && i < 2; ++i) {
    Text name(lateNames[i].c_str());
    Variant device;
    ASSERT_EQ(Invoke(root.get(), L"OpenNetworkDevice", DISPATCH_METHOD, {StringArgument(name)}, &device).hr, S_OK);
    Ref<IDispatch> object = TakeObject(device);
    ASSERT_TRUE(object);
    Variant serial;
    Get(object.get(), L"SerialNumber", serial);
    ASSERT_EQ(serial.type(), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&serial.get()), serials[i]);
  }
}

}  // namespace
