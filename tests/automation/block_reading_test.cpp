// ITavroBlockReading as a client finds it on the two streaming classes, without a device: the
// interface tables, the type library's description, and how the object's own IDispatch finds and
// calls the new members beside those of the default interface.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_test_support.h"
#include "tavroapi_h.h"

namespace {

const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

struct StreamingClass {
  const char* name;
  const CLSID* clsid;
  const IID* defaultInterface;
};

const StreamingClass kStreamingClasses[] = {
    {"TavroAnalogAcquisition", &CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition},
    {"TavroDigitalInputStreaming", &CLSID_TavroDigitalInputStreaming, &IID_ITavroDigitalInputStreaming},
};

template <class T>
HRESULT Create(const CLSID& clsid, const IID& iid, Ref<T>& object) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.OutVoid());
}

GUID TypeGuid(ITypeInfo* info) {
  TYPEATTR* attributes = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&attributes), S_OK);
  if (!attributes) return GUID{};
  GUID guid = attributes->guid;
  info->ReleaseTypeAttr(attributes);
  return guid;
}

TEST(BlockReadingInterface, AnsweredByTheStreamingClassesOnly) {
  for (const StreamingClass& c : kStreamingClasses) {
    SCOPED_TRACE(c.name);
    Ref<IUnknown> object;
    ASSERT_EQ(Create(*c.clsid, IID_IUnknown, object), S_OK);
    Ref<ITavroBlockReading> reading;
    ASSERT_EQ(object->QueryInterface(IID_ITavroBlockReading, reading.OutVoid()), S_OK);
    Ref<IUnknown> identity;
    ASSERT_EQ(reading->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
    EXPECT_EQ(identity.get(), object.get());
    Ref<IUnknown> back;
    EXPECT_EQ(reading->QueryInterface(*c.defaultInterface, back.OutVoid()), S_OK);
    // One reference count for the object, whichever interface it is counted through.
    const ULONG count = ReferenceCount(object.get());
    reading->AddRef();
    EXPECT_EQ(ReferenceCount(object.get()), count + 1);
    reading->Release();
    Ref<ISupportErrorInfo> support;
    ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITavroBlockReading), S_OK);
  }
  for (const CLSID* other : {&CLSID_Tavro, &CLSID_TavroModule, &CLSID_TavroChannel, &CLSID_TavroDataBuffer,
                             &CLSID_TavroSpeaker, &CLSID_TavroPanelAnalogInput}) {
    Ref<IUnknown> object;
    ASSERT_EQ(Create(*other, IID_IUnknown, object), S_OK);
    Ref<IUnknown> reading;
    EXPECT_EQ(object->QueryInterface(IID_ITavroBlockReading, reading.OutVoid()), E_NOINTERFACE);
    Ref<ISupportErrorInfo> support;
    ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITavroBlockReading), S_FALSE);
  }
}

// The type library describes the interface as dual, with its DISPIDs apart from every other
// interface's. What was in the library before keeps its place and its contents.
TEST(BlockReadingInterface, TypeLibraryDescription) {
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadRegTypeLib(LIBID_tavroapiLib, 1, 0, 0x409, library.Out()), S_OK);
  Ref<ITypeInfo> dispatch;
  ASSERT_EQ(library->GetTypeInfoOfGuid(IID_ITavroBlockReading, dispatch.Out()), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(dispatch->GetTypeAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
  EXPECT_NE(attributes->wTypeFlags & TYPEFLAG_FDUAL, 0);
  dispatch->ReleaseTypeAttr(attributes);
  BSTR help = nullptr;
  ASSERT_EQ(dispatch->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_NE(SysStringLen(help), 0u);
  SysFreeString(help);

  const struct {
    const wchar_t* name;
    DISPID id;
  } members[] = {{L"ReadBlock", 101},         {L"BlockChannels", 102},      {L"BlockStreamIDs", 103},
                 {L"BlockFirstTimestamp", 104}, {L"BlockLostDatagrams", 105}, {L"BlockFilledRanges", 106}};
  for (const auto& m : members) {
    LPOLESTR name = const_cast<LPOLESTR>(m.name);
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(dispatch->GetIDsOfNames(&name, 1, &id), S_OK);
    EXPECT_EQ(id, m.id) << std::string(m.name, m.name + wcslen(m.name));
  }

  // The library as it was published, in its order; the new interface comes after it.
  const GUID before[] = {IID_ITavroChannel,
                         IID_ITavroModule,
                         IID_ITavroDevice,
                         IID_ITavroDataBuffer,
                         IID_ITavroInputStreaming,
                         IID_ITavroAnalogAcquisition,
                         IID_ITavroDigitalInputStreaming,
                         IID_ITavro,
                         IID_ITavroSpeaker,
                         IID_ITavroPanelAnalogInput,
                         CLSID_Tavro,
                         CLSID_TavroModule,
                         CLSID_TavroDataBuffer,
                         CLSID_TavroDevice,
                         CLSID_TavroChannel,
                         CLSID_TavroAnalogAcquisition,
                         CLSID_TavroDigitalInputStreaming,
                         CLSID_TavroSpeaker,
                         CLSID_TavroPanelAnalogInput,
                         IID_ITavroBlockReading};
  ASSERT_EQ(library->GetTypeInfoCount(), static_cast<UINT>(std::size(before)));
  for (UINT i = 0; i < std::size(before); ++i) {
    Ref<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfo(i, info.Out()), S_OK);
    EXPECT_TRUE(IsEqualGUID(TypeGuid(info.get()), before[i])) << "type " << i << " kept its place";
  }

  // The streaming coclasses still list their one default interface: clients find the new one by
  // QueryInterface.
  for (const StreamingClass& c : kStreamingClasses) {
    SCOPED_TRACE(c.name);
    Ref<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*c.clsid, coclass.Out()), S_OK);
    ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->cImplTypes, 1);
    coclass->ReleaseTypeAttr(attributes);
  }
}

// Through the object's own IDispatch a client finds the names of both interfaces, the old ones
// with their old DISPIDs, and calls members of both. GetTypeInfo describes the interface it is
// called through.
TEST(BlockReadingInterface, OneDispatchForBothInterfaces) {
  for (const StreamingClass& c : kStreamingClasses) {
    SCOPED_TRACE(c.name);
    Ref<IDispatch> object;
    ASSERT_EQ(Create(*c.clsid, IID_IDispatch, object), S_OK);
    const struct {
      const wchar_t* name;
      DISPID id;
    } names[] = {{L"Start", 5}, {L"PacketsLost", 9}, {L"AddChannel", 10}, {L"ReadBlock", 101},
                 {L"BlockFilledRanges", 106}};
    for (const auto& n : names) {
      LPOLESTR name = const_cast<LPOLESTR>(n.name);
      DISPID id = DISPID_UNKNOWN;
      EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id), S_OK);
      EXPECT_EQ(id, n.id) << std::string(n.name, n.name + wcslen(n.name));
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMember");
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &unknown, 1, 0x409, &id), DISP_E_UNKNOWNNAME);
    // A known member with an argument name it does not have.
    LPOLESTR withArgument[] = {const_cast<LPOLESTR>(L"ReadBlock"), const_cast<LPOLESTR>(L"nosuchargument")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, withArgument, 2, 0x409, ids), DISP_E_UNKNOWNNAME);

    Ref<ITypeInfo> info;
    ASSERT_EQ(object->GetTypeInfo(0, 0x409, info.Out()), S_OK);
    EXPECT_TRUE(IsEqualGUID(TypeGuid(info.get()), *c.defaultInterface));
    Ref<ITavroBlockReading> reading;
    ASSERT_EQ(object->QueryInterface(IID_ITavroBlockReading, reading.OutVoid()), S_OK);
    ASSERT_EQ(reading->GetTypeInfo(0, 0x409, info.Out()), S_OK);
    EXPECT_TRUE(IsEqualGUID(TypeGuid(info.get()), IID_ITavroBlockReading));
    EXPECT_EQ(reading->GetTypeInfo(1, 0x409, info.Out()), DISP_E_BADINDEX);

    // Calls by DISPID go to the member of that DISPID's interface: an object made by its class
    // factory has no streaming process, so each member refuses, with its own answer.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    EXPECT_EQ(object->Invoke(5, IID_NULL, 0x409, DISPATCH_METHOD, &none, &result, &exception, nullptr),
              DISP_E_EXCEPTION);  // Start: E_UNEXPECTED, reported as exception information
    EXPECT_EQ(exception.scode, E_UNEXPECTED);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    EXPECT_EQ(object->Invoke(102, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, &result, &exception, nullptr),
              DISP_E_EXCEPTION);  // BlockChannels
    EXPECT_EQ(exception.scode, E_UNEXPECTED);
    VariantClear(&result);
    EXPECT_EQ(object->Invoke(101, IID_NULL, 0x409, DISPATCH_METHOD, &none, &result, &exception, nullptr),
              DISP_E_BADPARAMCOUNT)
        << "ReadBlock takes two arguments";
  }
}

TEST(BlockReadingInterface, UnboundObjectRefusesEveryMember) {
  for (const StreamingClass& c : kStreamingClasses) {
    SCOPED_TRACE(c.name);
    Ref<ITavroBlockReading> reading;
    ASSERT_EQ(Create(*c.clsid, IID_ITavroBlockReading, reading), S_OK);
    VARIANT block;
    V_VT(&block) = VT_I4;  // garbage on entry: overwritten, not freed
    EXPECT_EQ(reading->ReadBlock(10, 0, &block), E_UNEXPECTED);
    EXPECT_EQ(V_VT(&block), VT_EMPTY);
    EXPECT_EQ(reading->ReadBlock(10, 0, nullptr), E_POINTER);
    SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(reading->get_BlockChannels(&array), E_UNEXPECTED);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(reading->get_BlockStreamIDs(nullptr), E_POINTER);
    ULONG timestamp = 0;
    EXPECT_EQ(reading->get_BlockFirstTimestamp(&timestamp), E_UNEXPECTED);
    ULONG64 lost = 0;
    EXPECT_EQ(reading->get_BlockLostDatagrams(&lost), E_UNEXPECTED);
    EXPECT_EQ(reading->get_BlockFilledRanges(nullptr), E_POINTER);
  }
}

}  // namespace
