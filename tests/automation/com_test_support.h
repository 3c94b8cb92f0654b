#pragma once
// What the automation tests need to act as a COM client: an apartment for the test program,
// counted interface pointers, BSTR arguments, and the thread's error object.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavroapi_h.h"

// Enters a single-threaded apartment for the whole test program. Register it once per program:
// `::testing::AddGlobalTestEnvironment(new ComEnvironment)`.
class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// A counted interface pointer for the tests.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  ~Ref() { Reset(); }
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A BSTR argument for the duration of one call.
class Text {
 public:
  explicit Text(const wchar_t* text) : bstr_(SysAllocString(text)) {}
  ~Text() { SysFreeString(bstr_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  operator BSTR() const { return bstr_; }

 private:
  BSTR bstr_;
};

// What the thread's error object says; `present` false when there is none.
struct ThreadError {
  bool present = false;
  std::wstring description;
  std::wstring source;
  GUID guid{};
};

// The thread's error object, consumed.
inline ThreadError TakeThreadError() {
  ThreadError result;
  IErrorInfo* error = nullptr;
  if (GetErrorInfo(0, &error) != S_OK || !error) return result;
  result.present = true;
  BSTR text = nullptr;
  if (SUCCEEDED(error->GetDescription(&text)) && text) result.description = text;
  SysFreeString(text);
  text = nullptr;
  if (SUCCEEDED(error->GetSource(&text)) && text) result.source = text;
  SysFreeString(text);
  error->GetGUID(&result.guid);
  error->Release();
  return result;
}

// The description of the thread's error object, consumed; empty when there is none.
inline std::wstring TakeDescription() { return TakeThreadError().description; }

// The object's current reference count.
template <class T>
ULONG ReferenceCount(T* object) {
  object->AddRef();
  return object->Release();
}

// The strings of a one-dimensional BSTR array from its lower bound up; the lower bound is stored
// in `lowerBound`, which is left as it was when the array has none. The array stays the caller's.
inline std::vector<std::wstring> BstrElements(SAFEARRAY* array, LONG* lowerBound) {
  std::vector<std::wstring> names;
  SafeArrayGetLBound(array, 1, lowerBound);
  LONG upper = *lowerBound - 1;
  SafeArrayGetUBound(array, 1, &upper);
  for (LONG i = *lowerBound; i <= upper; ++i) {
    BSTR element = nullptr;
    SafeArrayGetElement(array, &i, &element);
    names.emplace_back(element ? element : L"");
    SysFreeString(element);
  }
  return names;
}

// A channel of one of the device's modules, opened as a client opens it: OpenModule, then
// OpenChannel. Null, with the refusal reported as a test failure, when either call fails.
inline Ref<ITavroChannel> OpenChannelOf(ITavroDevice* device, const wchar_t* module, const wchar_t* channel) {
  Ref<ITavroModule> opened;
  EXPECT_EQ(device->OpenModule(Text(module), opened.Out()), S_OK) << module;
  Ref<ITavroChannel> result;
  if (opened) {
    EXPECT_EQ(opened->OpenChannel(Text(channel), result.Out()), S_OK) << channel;
  }
  return result;
}

// One root object and one device object for a whole suite of tests against one simulated device:
// opening a session costs most of a second under Wine. `kAddress` is the device's address, a
// namespace-scope string of the test program; `Base` is ::testing::Test or a TestWithParam.
//
//   const std::wstring kDevice = tavrotest::WideTestAddress(50, 1);
//   class DeviceObjects : public OpenDeviceSuite<kDevice> {};
//
// A test that releases the suite's objects opens them again before it ends (Reopen), so the
// tests after it find the device open.
template <const std::wstring& kAddress, class Base = ::testing::Test>
class OpenDeviceSuite : public Base {
 protected:
  static void SetUpTestSuite() { Reopen(); }
  static void TearDownTestSuite() {
    device_.Reset();
    root_.Reset();
  }
  void SetUp() override { ASSERT_TRUE(device_) << "the suite's device did not open"; }

  static void Reopen() {
    ASSERT_EQ(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, root_.OutVoid()), S_OK);
    ASSERT_EQ(root_->OpenNetworkDevice(Text(kAddress.c_str()), device_.Out()), S_OK);
  }
  static Ref<ITavroModule> OpenModule(const wchar_t* name) {
    Ref<ITavroModule> module;
    EXPECT_EQ(device_->OpenModule(Text(name), module.Out()), S_OK) << name;
    return module;
  }
  static Ref<ITavroChannel> OpenChannel(const wchar_t* module, const wchar_t* channel) {
    return OpenChannelOf(device_.get(), module, channel);
  }

  inline static Ref<ITavro> root_;
  inline static Ref<ITavroDevice> device_;
};
