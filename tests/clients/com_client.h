#pragma once
// What a C++ automation client of tavroapi.dll needs in the tests: counted interface pointers,
// BSTR arguments, the thread's error object, string arrays read element by element, and
// late-bound calls by member name through IDispatch (as MATLAB, Python or a script engine makes
// them), with the exception information they return.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "../automation/com_test_support.h"
#include "tavroapi_h.h"

namespace clients {

using ::ComEnvironment;
using ::OpenDeviceSuite;
using ::ReferenceCount;
using ::Ref;
using ::TakeThreadError;
using ::Text;
using ::ThreadError;

// A VARIANT result, cleared when it goes.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* operator&() { return &v_; }
  VARIANT& get() { return v_; }
  VARTYPE type() const { return V_VT(&v_); }

 private:
  VARIANT v_;
};

// The elements of a one-dimensional array of strings, checked to start at index 0.
inline std::vector<std::wstring> StringElements(SAFEARRAY* array) {
  std::vector<std::wstring> names;
  if (!array) {
    ADD_FAILURE() << "null array";
    return names;
  }
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  VARTYPE type = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(array, &type), S_OK);
  EXPECT_EQ(type, VT_BSTR);
  LONG lower = 1, upper = -2;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  for (LONG i = lower; i <= upper; ++i) {
    BSTR element = nullptr;
    EXPECT_EQ(SafeArrayGetElement(array, &i, &element), S_OK);
    names.emplace_back(element ? element : L"");
    SysFreeString(element);
  }
  return names;
}

// Same, for an array result the client owns (it is destroyed).
inline std::vector<std::wstring> TakeStrings(SAFEARRAY* array) {
  std::vector<std::wstring> names = StringElements(array);
  if (array) SafeArrayDestroy(array);
  return names;
}

// The outcome of one late-bound call.
struct LateCall {
  HRESULT hr = E_UNEXPECTED;
  SCODE scode = 0;
  std::wstring description;
  std::wstring source;
};

// Calls a member by name, as a script engine does: GetIDsOfNames, then Invoke. Arguments are
// given in call order (they travel reversed in DISPPARAMS). A property put passes its value as
// the one named argument DISPID_PROPERTYPUT.
inline LateCall Invoke(IDispatch* object, const wchar_t* member, WORD flags, std::initializer_list<VARIANT> args,
                       VARIANT* result) {
  LateCall call;
  LPOLESTR name = const_cast<LPOLESTR>(member);
  DISPID id = DISPID_UNKNOWN;
  call.hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(call.hr)) return call;
  std::vector<VARIANT> reversed(args.begin(), args.end());
  std::reverse(reversed.begin(), reversed.end());
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  EXCEPINFO exception{};
  UINT argumentError = 0;
  call.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argumentError);
  if (call.hr == DISP_E_EXCEPTION) {
    if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    call.scode = exception.scode;
    if (exception.bstrDescription) call.description = exception.bstrDescription;
    if (exception.bstrSource) call.source = exception.bstrSource;
  }
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);
  return call;
}

// A late-bound property get; fails the test if the call fails.
inline void Get(IDispatch* object, const wchar_t* member, Variant& result) {
  LateCall call = Invoke(object, member, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &result);
  ASSERT_EQ(call.hr, S_OK) << "late-bound get of " << std::string(member, member + wcslen(member)) << ": "
                           << std::string(call.description.begin(), call.description.end());
}

// The object a late-bound call returned, as IDispatch.
inline Ref<IDispatch> TakeObject(Variant& result) {
  Ref<IDispatch> object;
  if (result.type() == VT_DISPATCH && V_DISPATCH(&result.get())) {
    V_DISPATCH(&result.get())->QueryInterface(IID_IDispatch, object.OutVoid());
  } else {
    ADD_FAILURE() << "not an object: variant type " << result.type();
  }
  return object;
}

inline VARIANT StringArgument(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = text;
  return v;
}

inline VARIANT ObjectArgument(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = object;
  return v;
}

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace clients
