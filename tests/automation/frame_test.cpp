// The automation frame on its own: how failures become failure codes and error objects, and
// how name lists become arrays.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "com_test_support.h"
#include "automation/bstr_array.h"
#include "automation/error_reporting.h"
#include "automation/sample_array.h"
#include "foundation/exceptions.h"

namespace {

using tavro::ErrorIdentity;

// {6F3D1C52-0B8E-4C71-9A0A-2B3C4D5E6F70}: a class identifier nobody registers.
const CLSID kUnregisteredClass = {0x6f3d1c52, 0x0b8e, 0x4c71, {0x9a, 0x0a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}};
// {0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}: the interface an error names.
const IID kInterface = {0x0a1b2c3d, 0x4e5f, 0x4061, {0x82, 0x73, 0x84, 0x95, 0xa6, 0xb7, 0xc8, 0xd9}};

// Widens each char on its own, without a code page conversion, so the result is right only for
// ASCII text.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// COM keeps the error object per thread, and it outlives the call that set it. Clearing it before
// each test keeps an error left by an earlier test from being taken for one of this test's.
class ErrorReporting : public ::testing::Test {
 protected:
  void SetUp() override { SetErrorInfo(0, nullptr); }
};

TEST_F(ErrorReporting, NullMessageIsRefusedAndInstallsNothing) {
  // The null message has its own code, so a caller can tell a refused report from an installed
  // one, which gives DISP_E_EXCEPTION.
  EXPECT_EQ(tavro::ReportAutomationError(kUnregisteredClass, nullptr, kInterface), E_POINTER);
  EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(ErrorReporting, UnregisteredClassGivesAnErrorWithoutSource) {
  // DISP_E_EXCEPTION is the normal result here: it tells an automation client to look for the
  // error object. The class is not registered, so the source stays empty, but the report is not
  // dropped for that.
  EXPECT_EQ(tavro::ReportAutomationError(kUnregisteredClass, "The acquisition is not running", kInterface),
            DISP_E_EXCEPTION);
  ThreadError error = TakeThreadError();
  // Stops here when nothing was installed, since the fields below would then mean nothing.
  ASSERT_TRUE(error.present);
  EXPECT_EQ(error.description, L"The acquisition is not running");
  EXPECT_EQ(error.source, L"");
  EXPECT_TRUE(IsEqualGUID(error.guid, kInterface));
}

struct TranslationCase {
  const char* name;
  std::function<HRESULT()> operation;
  HRESULT expected;
  std::string description;  // empty: no error object
};

// The cleared error object matters most for the cases that expect none: a leftover would make them
// fail.
class ExceptionTranslation : public ::testing::TestWithParam<TranslationCase> {
 protected:
  void SetUp() override { SetErrorInfo(0, nullptr); }
};

TEST_P(ExceptionTranslation, GivesTheCodeAndDescription) {
  const TranslationCase& c = GetParam();
  // The operation runs inside Translated, which has to turn whatever it throws into a code; an
  // exception that got through would fail the test.
  HRESULT hr = tavro::Translated(ErrorIdentity{kUnregisteredClass, kInterface}, c.operation);
  EXPECT_EQ(hr, c.expected);
  ThreadError error = TakeThreadError();
  // An empty description stands for no error object: E_FAIL returned by the operation expects
  // none, while a thrown MessageError expects one with its text.
  EXPECT_EQ(error.present, !c.description.empty());
  if (error.present) {
    EXPECT_EQ(error.description, Wide(c.description));
    EXPECT_TRUE(IsEqualGUID(error.guid, kInterface));
  }
}

// The throwing lambdas spell out their HRESULT result because a body without a return would deduce
// void and not fit the operation field. bad_alloc is itself a standard exception, yet expects
// E_OUTOFMEMORY and no error object, so it must be told apart from the general case. The
// last_error row takes its expected text from a second LastError with the same arguments, so the
// system's wording is not fixed here. Case names become test names and must stay unique, with only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptionTranslation,
    ::testing::Values(
        TranslationCase{"success", [] { return S_OK; }, S_OK, ""},
        TranslationCase{"code_passes_through", [] { return E_FAIL; }, E_FAIL, ""},
        TranslationCase{"allocator_failure", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY, ""},
        TranslationCase{"standard_exception", []() -> HRESULT { throw std::runtime_error("vector too long"); },
                        DISP_E_EXCEPTION, "vector too long"},
        TranslationCase{"message_error",
                        []() -> HRESULT { throw tavro::MessageError("The acquisition is not running"); },
                        DISP_E_EXCEPTION, "The acquisition is not running"},
        TranslationCase{"internal_error", []() -> HRESULT { throw tavro::InternalError("Invalid first channel"); },
                        DISP_E_EXCEPTION, "Invalid first channel"},
        TranslationCase{"last_error", []() -> HRESULT { throw tavro::LastError(WSAECONNREFUSED, "connect"); },
                        DISP_E_EXCEPTION, tavro::LastError(WSAECONNREFUSED, "connect").message()},
        TranslationCase{"unknown_exception", []() -> HRESULT { throw 42; }, E_UNEXPECTED, ""}),
    [](const ::testing::TestParamInfo<TranslationCase>& info) { return std::string(info.param.name); });

TEST(BstrArray, HoldsTheNamesInOrderFromIndexZero) {
  // The empty name in the middle must keep its own slot; skipping it would move the last name from
  // index 2 to 1.
  const std::vector<std::wstring> names{L"Headstage1", L"", L"AudioMonitorSpeaker"};
  SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(1);  // garbage on entry is overwritten
  ASSERT_EQ(tavro::MakeBstrArray(names, &array), S_OK);
  VARTYPE type = VT_EMPTY;
  SafeArrayGetVartype(array, &type);
  EXPECT_EQ(type, VT_BSTR);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  LONG lower = -1;
  EXPECT_EQ(BstrElements(array, &lower), names);
  EXPECT_EQ(lower, 0);
  // The caller owns the array; destroying one of type VT_BSTR frees its strings as well.
  SafeArrayDestroy(array);
}

TEST(BstrArray, NoNamesGiveAnEmptyArrayNotNull) {
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(tavro::MakeBstrArray({}, &array), S_OK);
  ASSERT_NE(array, nullptr);
  // Both start at values the checks below reject, so a bounds call that failed would not pass
  // unnoticed. An upper bound of -1 with a lower bound of 0 means -1 - 0 + 1 = 0 elements.
  LONG lower = -1, upper = 0;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, -1);
  SafeArrayDestroy(array);
}

}  // namespace

namespace {

// Data buffer payloads as clients receive them.
TEST(SampleArray, TypeCodes) {
  struct Case {
    std::uint8_t code;
    USHORT dataType;
    VARTYPE samples;
  };
  // The two lookups differ for 0x62: it has samples of type VT_I2 but reports data type 0. The
  // codes 0x00 and 0x63 give neither.
  const Case cases[] = {
      {0x60, VT_I2, VT_I2}, {0x61, VT_UI2, VT_UI2}, {0x62, 0, VT_I2}, {0x00, 0, VT_EMPTY}, {0x63, 0, VT_EMPTY}};
  for (const Case& c : cases) {
    // The code is printed as an int because a uint8_t would be streamed as a character.
    EXPECT_EQ(tavro::DataTypeOfPayload(c.code), c.dataType) << int(c.code);
    EXPECT_EQ(tavro::SampleTypeOfPayload(c.code), c.samples) << int(c.code);
  }
}

TEST(SampleArray, SamplesAreThePayloadBytesLittleEndianAndAnOddByteIsLeftOut) {
  // Seven bytes make three samples: 01 80 is 0x8001, ff 7f is 0x7fff and 34 12 is 0x1234. The
  // final aa has no partner, so the upper bound is 2.
  const std::uint8_t payload[] = {0x01, 0x80, 0xff, 0x7f, 0x34, 0x12, 0xaa};
  VARIANT result;
  std::memset(&result, 0xcd, sizeof result);  // garbage on entry is overwritten, not freed
  ASSERT_EQ(tavro::MakeSampleArray(VT_I2, payload, sizeof payload, &result), S_OK);
  ASSERT_EQ(V_VT(&result), VT_ARRAY | VT_I2);
  SAFEARRAY* array = V_ARRAY(&result);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 2);
  std::vector<SHORT> samples;
  for (LONG i = 0; i <= upper; ++i) {
    SHORT sample = 0;
    SafeArrayGetElement(array, &i, &sample);
    samples.push_back(sample);
  }
  // The cast is needed because 0x8001 is beyond the range of SHORT and braces do not allow
  // narrowing.
  EXPECT_EQ(samples, (std::vector<SHORT>{static_cast<SHORT>(0x8001), 0x7fff, 0x1234}));
  // MakeSampleArray does not free what the variant holds, so the first array must be released
  // before the variant is used again.
  VariantClear(&result);

  // A payload of no bytes still gives a typed array, with upper bound -1, rather than an empty
  // variant.
  ASSERT_EQ(tavro::MakeSampleArray(VT_UI2, payload, 0, &result), S_OK);
  EXPECT_EQ(V_VT(&result), VT_ARRAY | VT_UI2);
  SafeArrayGetUBound(V_ARRAY(&result), 1, &upper);
  EXPECT_EQ(upper, -1);
  VariantClear(&result);
}

}  // namespace
