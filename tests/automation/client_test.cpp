// tavroapi.dll as a client sees it: creation by ProgID and class identifier, class factories,
// the interface table and error-information table of every class, the dispatch identifiers of
// every interface, the fixed answers and errors of objects without a device, and the module's
// own exports.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "com_test_support.h"
#include "dll_path.h"
#include "tavroapi_h.h"

namespace {

// Calls the in-process server as a client would and compares what comes back with constants and
// tables kept beside the tests. Objects come through Create or straight from a class factory and
// are held in Ref; type descriptions come from the registered type library, so COM has to find the
// server's registration while these tests run. The Exports fixture instead loads the DLL by path
// and calls its entry points; one of its tests unregisters the server and registers it again
// before it ends. Many result variables are preset to junk, so that a later check for null or zero
// proves the server wrote them.
const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// Hands back the HRESULT unchecked, so a test can expect a refusal as easily as a success: the
// device class is meant to fail here with CLASS_E_CLASSNOTAVAILABLE.
template <class T>
HRESULT Create(const CLSID& clsid, const IID& iid, Ref<T>& object) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.OutVoid());
}

// Counts the elements of the first dimension from its bounds. Two elements have bounds 0 and 1,
// giving 1 - 0 + 1 = 2; an empty array has bounds 0 and -1, giving 0.
LONG ElementCount(SAFEARRAY* array) {
  // If both bound queries fail, as for a null array, these values also give -2 - (-1) + 1 = 0, but
  // lower is still -1 and the check below fails. A null array therefore cannot pass for an empty
  // one.
  LONG lower = -1, upper = -2;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(lower, 0);
  return upper - lower + 1;
}

// ---------------------------------------------------------------------------------------------
// Creation

// The first class-object request enters the module lock around the factory table. A lock entered
// where it was never initialised (as when two parts of the module disagreed on where it lies)
// blocks that request for good; asking on a thread of its own turns such a fault into a failure
// here instead of a hang of every later test. The lock stays held then, so the program ends.
TEST(Creation, ClassObjectRequestReturns) {
  // Lives on the test's stack and is written by the second thread. That works because the test
  // goes on only after the thread has ended; on a timeout the process ends instead of returning
  // from this frame. hr starts as a failure, so a thread that never stored a result cannot look
  // like a success.
  struct Request {
    HRESULT hr = E_UNEXPECTED;
    static DWORD WINAPI Run(void* argument) {
      Request& request = *static_cast<Request*>(argument);
      // COM is initialised per thread, so what the test's own thread has set up does not count
      // here.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      Ref<IClassFactory> factory;
      request.hr = CoGetClassObject(CLSID_Tavro, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    factory.OutVoid());
      // Released by hand because the destructor of factory would run only at the end of the
      // function, after CoUninitialize, when COM may already have let go of the DLL that the
      // pointer leads into.
      factory.Reset();
      CoUninitialize();
      return 0;
    }
  } request;
  HANDLE thread = CreateThread(nullptr, 0, &Request::Run, &request, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  if (WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "DllGetClassObject did not return within 10 s";
    // TerminateProcess does not flush the C streams, so without this the failure message just
    // added could be lost when output goes to a pipe or a file.
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(thread);
  EXPECT_EQ(request.hr, S_OK);
}

// The name with the version and the one without must lead to the same class, and the class they
// lead to must really create the root object. The identifier read from the registry, not the
// constant, is what goes into Create.
TEST(Creation, RootObjectByEitherProgId) {
  for (const wchar_t* progId : {L"tavroapi.Tavro", L"tavroapi.Tavro.1"}) {
    SCOPED_TRACE(testing::Message() << "ProgID " << std::string(progId, progId + wcslen(progId)));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Tavro));
    Ref<ITavro> root;
    EXPECT_EQ(Create(clsid, IID_ITavro, root), S_OK);
  }
}

// CLASS_E_CLASSNOTAVAILABLE comes from the server's own lookup; a class missing from the registry
// would give REGDB_E_CLASSNOTREG. The test thus also holds that the device class stays registered
// although no client can create it.
TEST(Creation, DeviceClassHasNoFactory) {
  Ref<IUnknown> device;
  EXPECT_EQ(Create(CLSID_TavroDevice, IID_IUnknown, device), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(device.get(), nullptr);
}

TEST(Creation, FactoryRefusesAggregationAndNullResult) {
  Ref<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Tavro, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.OutVoid()), S_OK);
  Ref<ITavro> outer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITavro, outer.OutVoid()), S_OK);
  // Asks for IUnknown, the one interface COM allows when aggregating, so that the refusal can be
  // due to the outer object alone. The junk pointer must come back as null.
  IUnknown* inner = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(inner, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITavro, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Interface tables

// The creatable classes: the interfaces QueryInterface answers (first entry also IUnknown) and
// those InterfaceSupportsErrorInfo accepts.
struct ClassTables {
  const char* name;
  const CLSID* clsid;
  // Order matters for the front entry alone: its pointer must equal the object's IUnknown pointer.
  std::vector<const IID*> answered;
  // Not a subset of the answered list. The two streaming classes report error information for
  // ITavroInputStreaming, their base interface, yet refuse it in QueryInterface.
  std::vector<const IID*> errorInfo;
};

// The expected tables, built at the first call and kept until the program ends, so the returned
// reference can be held. TavroDevice has no row because it has no factory. Speaker and panel input
// put ITavroModule in front, before their own interface.
const std::vector<ClassTables>& CreatableClasses() {
  static const std::vector<ClassTables> classes = {
      {"Tavro", &CLSID_Tavro, {&IID_ITavro, &IID_IDispatch, &IID_ISupportErrorInfo}, {&IID_ITavro}},
      {"TavroModule", &CLSID_TavroModule, {&IID_ITavroModule, &IID_IDispatch, &IID_ISupportErrorInfo},
       {&IID_ITavroModule}},
      {"TavroSpeaker", &CLSID_TavroSpeaker,
       {&IID_ITavroModule, &IID_ITavroSpeaker, &IID_IDispatch, &IID_ISupportErrorInfo},
       {&IID_ITavroSpeaker, &IID_ITavroModule}},
      {"TavroPanelAnalogInput", &CLSID_TavroPanelAnalogInput,
       {&IID_ITavroModule, &IID_ITavroPanelAnalogInput, &IID_IDispatch, &IID_ISupportErrorInfo},
       {&IID_ITavroPanelAnalogInput, &IID_ITavroModule}},
      {"TavroChannel", &CLSID_TavroChannel, {&IID_ITavroChannel, &IID_IDispatch, &IID_ISupportErrorInfo},
       {&IID_ITavroChannel}},
      {"TavroAnalogAcquisition", &CLSID_TavroAnalogAcquisition,
       {&IID_ITavroAnalogAcquisition, &IID_IDispatch, &IID_ISupportErrorInfo},
       {&IID_ITavroAnalogAcquisition, &IID_ITavroInputStreaming}},
      {"TavroDigitalInputStreaming", &CLSID_TavroDigitalInputStreaming,
       {&IID_ITavroDigitalInputStreaming, &IID_IDispatch, &IID_ISupportErrorInfo},
       {&IID_ITavroDigitalInputStreaming, &IID_ITavroInputStreaming}},
      {"TavroDataBuffer", &CLSID_TavroDataBuffer, {&IID_ITavroDataBuffer, &IID_IDispatch, &IID_ISupportErrorInfo},
       {&IID_ITavroDataBuffer}},
  };
  return classes;
}

// Every interface a client might ask for.
const std::vector<const IID*> kAllInterfaces = {
    &IID_ITavro, &IID_ITavroModule, &IID_ITavroDevice, &IID_ITavroSpeaker, &IID_ITavroPanelAnalogInput,
    &IID_ITavroChannel, &IID_ITavroInputStreaming, &IID_ITavroAnalogAcquisition,
    &IID_ITavroDigitalInputStreaming, &IID_ITavroDataBuffer, &IID_IDispatch, &IID_ISupportErrorInfo,
    &IID_IClassFactory, &IID_IPersist, &IID_IConnectionPointContainer};

// Compares the identifiers by value, not the addresses in the list, so it also works for an IID
// that is a copy.
bool Contains(const std::vector<const IID*>& list, const IID& iid) {
  for (const IID* entry : list)
    if (IsEqualIID(*entry, iid)) return true;
  return false;
}

TEST(InterfaceTables, EveryClassAnswersExactlyItsTable) {
  for (const ClassTables& c : CreatableClasses()) {
    SCOPED_TRACE(c.name);
    Ref<IUnknown> object;
    ASSERT_EQ(Create(*c.clsid, IID_IUnknown, object), S_OK);
    // Holds a pointer to the front interface, not to IUnknown, although the type says so; this
    // works because every COM interface starts with the three IUnknown methods. COM itself does
    // not ask for the two pointers to be equal, so this check pins down the object's layout beyond
    // the COM rules.
    Ref<IUnknown> first;
    ASSERT_EQ(object->QueryInterface(*c.answered.front(), first.OutVoid()), S_OK);
    EXPECT_EQ(first.get(), object.get()) << "IUnknown is the first entry of the table";
    // Refusals are tested as well as answers: of the 15 interfaces listed, TavroSpeaker must
    // answer 4 and refuse 11. An interface that is not in kAllInterfaces goes unnoticed here, as
    // ITavroBlockReading does on the streaming classes, so a new one has to be added to the list
    // as well as to the rows.
    for (const IID* iid : kAllInterfaces) {
      Ref<IUnknown> answer;
      HRESULT hr = object->QueryInterface(*iid, answer.OutVoid());
      if (Contains(c.answered, *iid)) {
        EXPECT_EQ(hr, S_OK);
        // COM identity: asking for IUnknown through whichever interface must lead to the same
        // pointer, since clients compare those pointers to tell whether two references mean one
        // object.
        Ref<IUnknown> identity;
        ASSERT_EQ(answer->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
        EXPECT_EQ(identity.get(), object.get());
      } else {
        EXPECT_EQ(hr, E_NOINTERFACE);
        EXPECT_EQ(answer.get(), nullptr);
      }
    }
  }
}

// Being answered by QueryInterface is not enough to be accepted here: IDispatch and
// ISupportErrorInfo are answered by every class in the table, yet must give S_FALSE. That is a
// success code, so the comparison is with the exact value and not with SUCCEEDED.
TEST(InterfaceTables, ErrorInformationPerInterface) {
  for (const ClassTables& c : CreatableClasses()) {
    SCOPED_TRACE(c.name);
    Ref<ISupportErrorInfo> support;
    ASSERT_EQ(Create(*c.clsid, IID_ISupportErrorInfo, support), S_OK);
    for (const IID* iid : kAllInterfaces)
      EXPECT_EQ(support->InterfaceSupportsErrorInfo(*iid), Contains(c.errorInfo, *iid) ? S_OK : S_FALSE);
  }
}

// ---------------------------------------------------------------------------------------------
// Dispatch identifiers

struct DispatchName {
  const CLSID* clsid;  // null: ask the type library for `iid` directly
  // With a class given, the interface that the object's own type information must describe;
  // without one, the interface to look up in the library.
  const IID* iid;
  const wchar_t* name;
  // Clients may have this number compiled in, so changing one breaks them even when the name
  // stays.
  DISPID id;
};

// Inherited members keep the number they have in the base interface, and new ones count on from
// there: SerialNumber is 5 in ITavroModule and in ITavroSpeaker, whose own Volume is 6;
// PacketsLost is 9 in all streaming interfaces and AddChannel follows with 10. ITavroDevice and
// ITavroInputStreaming are asked of the library because no creatable class has them as its default
// interface.
const DispatchName kDispatchNames[] = {
    {&CLSID_Tavro, &IID_ITavro, L"InstalledDevices", 1},
    {&CLSID_Tavro, &IID_ITavro, L"OpenDevice", 2},
    {&CLSID_Tavro, &IID_ITavro, L"OpenNetworkDevice", 3},
    {&CLSID_Tavro, &IID_ITavro, L"CreateAnalogAcquisition", 4},
    {&CLSID_Tavro, &IID_ITavro, L"DetectNetworkDevices", 5},
    {&CLSID_Tavro, &IID_ITavro, L"CreateDigitalInputStreaming", 6},
    {&CLSID_TavroModule, &IID_ITavroModule, L"InstalledModules", 1},
    {&CLSID_TavroModule, &IID_ITavroModule, L"OpenModule", 2},
    {&CLSID_TavroModule, &IID_ITavroModule, L"Channels", 3},
    {&CLSID_TavroModule, &IID_ITavroModule, L"OpenChannel", 4},
    {&CLSID_TavroModule, &IID_ITavroModule, L"SerialNumber", 5},
    {nullptr, &IID_ITavroDevice, L"InstalledModules", 1},
    {nullptr, &IID_ITavroDevice, L"OpenModule", 2},
    {nullptr, &IID_ITavroDevice, L"Channels", 3},
    {nullptr, &IID_ITavroDevice, L"OpenChannel", 4},
    {nullptr, &IID_ITavroDevice, L"SerialNumber", 5},
    {&CLSID_TavroSpeaker, &IID_ITavroSpeaker, L"OpenModule", 2},
    {&CLSID_TavroSpeaker, &IID_ITavroSpeaker, L"SerialNumber", 5},
    {&CLSID_TavroSpeaker, &IID_ITavroSpeaker, L"Volume", 6},
    {&CLSID_TavroPanelAnalogInput, &IID_ITavroPanelAnalogInput, L"InstalledModules", 1},
    {&CLSID_TavroPanelAnalogInput, &IID_ITavroPanelAnalogInput, L"OpenChannel", 4},
    {&CLSID_TavroChannel, &IID_ITavroChannel, L"ID", 1},
    {nullptr, &IID_ITavroInputStreaming, L"BuffersAcquired", 1},
    {nullptr, &IID_ITavroInputStreaming, L"PacketsLost", 9},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"BuffersAcquired", 1},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"SampleRate", 2},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"FetchNextBuffer", 3},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"WaitForData", 4},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"Start", 5},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"Stop", 6},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"SampleRateNum", 7},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"SampleRateDen", 8},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"PacketsLost", 9},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"AddChannel", 10},
    {&CLSID_TavroAnalogAcquisition, &IID_ITavroAnalogAcquisition, L"ConnectAudioMonitor", 11},
    {&CLSID_TavroDigitalInputStreaming, &IID_ITavroDigitalInputStreaming, L"SampleRate", 2},
    {&CLSID_TavroDigitalInputStreaming, &IID_ITavroDigitalInputStreaming, L"WaitForData", 4},
    {&CLSID_TavroDigitalInputStreaming, &IID_ITavroDigitalInputStreaming, L"PacketsLost", 9},
    {&CLSID_TavroDigitalInputStreaming, &IID_ITavroDigitalInputStreaming, L"AddChannel", 10},
    {&CLSID_TavroDataBuffer, &IID_ITavroDataBuffer, L"Continued", 1},
    {&CLSID_TavroDataBuffer, &IID_ITavroDataBuffer, L"StreamID", 2},
    {&CLSID_TavroDataBuffer, &IID_ITavroDataBuffer, L"DataSize", 3},
    {&CLSID_TavroDataBuffer, &IID_ITavroDataBuffer, L"Timestamp", 4},
    {&CLSID_TavroDataBuffer, &IID_ITavroDataBuffer, L"DataSamples", 5},
    {&CLSID_TavroDataBuffer, &IID_ITavroDataBuffer, L"DataType", 6},
    {&CLSID_TavroDataBuffer, &IID_ITavroDataBuffer, L"GetDataPointer", 7},
};

// Cuts each character to a char, which is enough for the plain ASCII member names shown in traces.
std::string Narrow(const wchar_t* text) { return std::string(text, text + wcslen(text)); }

TEST(Dispatch, EveryMemberHasItsDispatchIdentifier) {
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadRegTypeLib(LIBID_tavroapiLib, 1, 0, 0x409, library.Out()), S_OK);
  for (const DispatchName& c : kDispatchNames) {
    SCOPED_TRACE(Narrow(c.name));
    LPOLESTR name = const_cast<LPOLESTR>(c.name);
    DISPID id = DISPID_UNKNOWN;
    // With a class, the name goes through a live object's IDispatch, the way a script would
    // resolve it, and the type information must carry the expected GUID. That second check matters
    // because a name such as SerialNumber has the same number in several interfaces, so a right
    // number alone does not show which one answered.
    if (c.clsid) {
      Ref<IDispatch> object;
      ASSERT_EQ(Create(*c.clsid, IID_IDispatch, object), S_OK);
      ASSERT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id), S_OK);
      Ref<ITypeInfo> info;
      ASSERT_EQ(object->GetTypeInfo(0, 0x409, info.Out()), S_OK);
      TYPEATTR* attributes = nullptr;
      ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
      EXPECT_TRUE(IsEqualIID(attributes->guid, *c.iid)) << "served from the default interface";
      info->ReleaseTypeAttr(attributes);
    } else {
      // GetIDsOfNames of the type information needs no object, which is what makes the interfaces
      // without a creatable class testable.
      Ref<ITypeInfo> info;
      ASSERT_EQ(library->GetTypeInfoOfGuid(*c.iid, info.Out()), S_OK);
      ASSERT_EQ(info->GetIDsOfNames(&name, 1, &id), S_OK);
    }
    EXPECT_EQ(id, c.id);
  }
}

// A count of 1 means that type information exists and that index 0 is its one valid index, so
// index 1 must be refused.
TEST(Dispatch, TypeInformationCountAndUnknownNames) {
  Ref<IDispatch> root;
  ASSERT_EQ(Create(CLSID_Tavro, IID_IDispatch, root), S_OK);
  UINT count = 0;
  EXPECT_EQ(root->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(root->GetTypeInfoCount(nullptr), E_POINTER);
  Ref<ITypeInfo> info;
  EXPECT_EQ(root->GetTypeInfo(1, 0, info.Out()), DISP_E_BADINDEX);
  LPOLESTR name = const_cast<LPOLESTR>(L"NoSuchMember");
  DISPID id = 0;
  EXPECT_EQ(root->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &id), DISP_E_UNKNOWNNAME);
}

// Only the root class may be created from the type library's description.
TEST(Dispatch, TypeLibraryMarksOnlyTheRootCreatable) {
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadRegTypeLib(LIBID_tavroapiLib, 1, 0, 0x409, library.Out()), S_OK);
  for (const CLSID* clsid : {&CLSID_Tavro, &CLSID_TavroModule, &CLSID_TavroDataBuffer, &CLSID_TavroDevice,
                             &CLSID_TavroChannel, &CLSID_TavroAnalogAcquisition, &CLSID_TavroDigitalInputStreaming,
                             &CLSID_TavroSpeaker, &CLSID_TavroPanelAnalogInput}) {
    Ref<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*clsid, info.Out()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    // The flag describes and does not enforce: the classes in CreatableClasses can still be made
    // by identifier, though all but the root lack it. Comparing addresses is enough because the
    // list holds the address of CLSID_Tavro itself.
    EXPECT_EQ((attributes->wTypeFlags & TYPEFLAG_FCANCREATE) != 0, clsid == &CLSID_Tavro);
    info->ReleaseTypeAttr(attributes);
  }
}

// Every interface is dual, non-extensible and automation-compatible, and derives from the
// interface its vtable extends.
TEST(Dispatch, InterfacesAreDualWithTheirBases) {
  struct Case {
    const IID* iid;
    // The direct base, not the root of the chain: ITavroSpeaker names ITavroModule here, although
    // that in turn derives from IDispatch.
    const IID* base;
  };
  const Case cases[] = {
      {&IID_ITavro, &IID_IDispatch},
      {&IID_ITavroModule, &IID_IDispatch},
      {&IID_ITavroDevice, &IID_ITavroModule},
      {&IID_ITavroSpeaker, &IID_ITavroModule},
      {&IID_ITavroPanelAnalogInput, &IID_ITavroModule},
      {&IID_ITavroChannel, &IID_IDispatch},
      {&IID_ITavroInputStreaming, &IID_IDispatch},
      {&IID_ITavroAnalogAcquisition, &IID_ITavroInputStreaming},
      {&IID_ITavroDigitalInputStreaming, &IID_ITavroInputStreaming},
      {&IID_ITavroDataBuffer, &IID_IDispatch},
  };
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadRegTypeLib(LIBID_tavroapiLib, 1, 0, 0x409, library.Out()), S_OK);
  // LoadRegTypeLib may settle for a higher minor version or a neutral language than was asked for,
  // so the library's own attributes are read to make sure which one was loaded.
  TLIBATTR* libraryAttributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&libraryAttributes), S_OK);
  EXPECT_EQ(libraryAttributes->lcid, 0x409u);
  EXPECT_EQ(libraryAttributes->wMajorVerNum, 1);
  EXPECT_EQ(libraryAttributes->wMinorVerNum, 0);
  library->ReleaseTLibAttr(libraryAttributes);
  // The mask is applied before comparing, so all four flags must be set while further flags do not
  // matter.
  const WORD kFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  for (const Case& c : cases) {
    Ref<ITypeInfo> dispatch;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*c.iid, dispatch.Out()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(dispatch->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    EXPECT_NE(attributes->wTypeFlags & TYPEFLAG_FDUAL, 0);
    dispatch->ReleaseTypeAttr(attributes);

    // A dual interface has two descriptions under one GUID, and the lookup by GUID gives the
    // dispatch one. Index -1 leads from there to the vtable description. The detour is needed
    // because the dispatch description names IDispatch as its base whatever the interface really
    // extends.
    HREFTYPE vtableRef = 0;
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &vtableRef), S_OK);
    Ref<ITypeInfo> vtable;
    ASSERT_EQ(dispatch->GetRefTypeInfo(vtableRef, vtable.Out()), S_OK);
    ASSERT_EQ(vtable->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wTypeFlags & kFlags, kFlags);
    vtable->ReleaseTypeAttr(attributes);
    // An interface has a single base, at index 0. For ITavroAnalogAcquisition this must be
    // ITavroInputStreaming.
    HREFTYPE baseRef = 0;
    ASSERT_EQ(vtable->GetRefTypeOfImplType(0, &baseRef), S_OK);
    Ref<ITypeInfo> base;
    ASSERT_EQ(vtable->GetRefTypeInfo(baseRef, base.Out()), S_OK);
    ASSERT_EQ(base->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualIID(attributes->guid, *c.base));
    base->ReleaseTypeAttr(attributes);
  }
}

// The result types clients see for the members whose automation types are easy to get wrong.
TEST(Dispatch, ResultTypes) {
  // In the vtable description a getter returns an HRESULT, and its value travels through the last
  // parameter, a pointer. ID, a USHORT, is therefore VT_PTR to VT_UI2, and GetDataPointer is
  // VT_PTR to VT_PTR to VT_UI1.
  struct Case {
    const IID* iid;
    const wchar_t* name;
    VARTYPE result;      // type the [out, retval] pointer points to
    VARTYPE pointsTo;    // for VT_PTR results: what that pointer points to
  };
  // VT_EMPTY in the last column means that there is no inner type to check. The one array row uses
  // that column for its element type, which a VT_SAFEARRAY description keeps in the same place as
  // a pointer's target.
  const Case cases[] = {
      {&IID_ITavro, L"InstalledDevices", VT_SAFEARRAY, VT_BSTR},
      {&IID_ITavroChannel, L"ID", VT_UI2, VT_EMPTY},
      {&IID_ITavroInputStreaming, L"BuffersAcquired", VT_UI4, VT_EMPTY},
      {&IID_ITavroInputStreaming, L"PacketsLost", VT_UI8, VT_EMPTY},
      {&IID_ITavroDataBuffer, L"Continued", VT_I4, VT_EMPTY},
      {&IID_ITavroDataBuffer, L"DataSize", VT_UI2, VT_EMPTY},
      {&IID_ITavroDataBuffer, L"DataSamples", VT_VARIANT, VT_EMPTY},
      {&IID_ITavroDataBuffer, L"GetDataPointer", VT_PTR, VT_UI1},
  };
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadRegTypeLib(LIBID_tavroapiLib, 1, 0, 0x409, library.Out()), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    Ref<ITypeInfo> dispatch;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*c.iid, dispatch.Out()), S_OK);
    HREFTYPE vtableRef = 0;
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &vtableRef), S_OK);
    Ref<ITypeInfo> vtable;
    ASSERT_EQ(dispatch->GetRefTypeInfo(vtableRef, vtable.Out()), S_OK);
    Ref<ITypeComp> compare;
    ASSERT_EQ(vtable->GetTypeComp(compare.Out()), S_OK);
    Ref<ITypeInfo> found;
    DESCKIND kind = DESCKIND_NONE;
    BINDPTR bound{};
    // Bind looks names up by hash, so the hash must be made from the same name. Both invoke kinds
    // are passed so that one call finds property getters and methods alike.
    ASSERT_EQ(compare->Bind(const_cast<LPOLESTR>(c.name), LHashValOfNameSys(SYS_WIN64, 0x409, c.name),
                            INVOKE_PROPERTYGET | INVOKE_FUNC, found.Out(), &kind, &bound),
              S_OK);
    ASSERT_EQ(kind, DESCKIND_FUNCDESC);
    const FUNCDESC* function = bound.lpfuncdesc;
    ASSERT_GE(function->cParams, 1);
    // The count was checked to be at least 1 just before, as this index would otherwise lie in
    // front of the array.
    const TYPEDESC& retval = function->lprgelemdescParam[function->cParams - 1].tdesc;
    ASSERT_EQ(retval.vt, VT_PTR);
    EXPECT_EQ(retval.lptdesc->vt, c.result);
    if (c.pointsTo != VT_EMPTY) {
      EXPECT_EQ(retval.lptdesc->lptdesc->vt, c.pointsTo);
    }
    // The descriptor belongs to the type information that Bind handed out, which can be that of a
    // base interface, so it goes back through found and not through vtable.
    found->ReleaseFuncDesc(bound.lpfuncdesc);
  }
}

// ---------------------------------------------------------------------------------------------
// Fixed answers of objects that need no device

TEST(FixedAnswers, RootListsTwoInstalledDevicesAndOpensNone) {
  Ref<ITavro> root;
  ASSERT_EQ(Create(CLSID_Tavro, IID_ITavro, root), S_OK);
  // Asks twice because the caller owns and destroys the array: a server that handed out one shared
  // array would fail on the second round.
  for (int call = 0; call < 2; ++call) {
    SAFEARRAY* names = nullptr;
    ASSERT_EQ(root->get_InstalledDevices(&names), S_OK);
    EXPECT_EQ(ElementCount(names), 2);
    SafeArrayDestroy(names);
  }
  ITavroDevice* device = reinterpret_cast<ITavroDevice*>(1);
  BSTR name = SysAllocString(L"tavro1");
  // Clears what an earlier failure may have left on this thread. Without it the check that
  // OpenDevice gives a bare E_FAIL, with no error information, could trip over an old record.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(root->OpenDevice(name, &device), E_FAIL);
  EXPECT_EQ(device, nullptr);
  EXPECT_FALSE(TakeThreadError().present);
  SysFreeString(name);
}

TEST(FixedAnswers, SpeakerAndPanelAnalogInputHaveNoSubModules) {
  struct Case {
    const CLSID* clsid;
    // The ProgID expected as error source. It is narrow text because it also labels the trace, and
    // is widened for the comparison.
    const char* source;
    const wchar_t* noModules;
    const wchar_t* noChannels;  // null: the speaker's channel list needs its device
  };
  const Case cases[] = {
      {&CLSID_TavroSpeaker, "tavroapi.TavroSpeaker.1", L"There are no submodules on AudioMonitorSpeaker", nullptr},
      {&CLSID_TavroPanelAnalogInput, "tavroapi.TavroPanelAnalogInput.1",
       L"There are no submodules on PanelAnalogInput", L"There are no channels on PanelAnalogInput"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Ref<ITavroModule> module;
    ASSERT_EQ(Create(*c.clsid, IID_ITavroModule, module), S_OK);
    SAFEARRAY* modules = nullptr;
    ASSERT_EQ(module->get_InstalledModules(&modules), S_OK);
    EXPECT_EQ(ElementCount(modules), 0);
    SafeArrayDestroy(modules);
    BSTR serial = nullptr;
    ASSERT_EQ(module->get_SerialNumber(&serial), S_OK);
    // SysStringLen gives 0 for a null BSTR too, so this check is what tells an allocated empty
    // string from none at all.
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(SysStringLen(serial), 0u);
    SysFreeString(serial);

    ITavroModule* sub = reinterpret_cast<ITavroModule*>(1);
    // A null name is enough: the call must be refused whatever name is given, with the junk in sub
    // cleared.
    EXPECT_EQ(module->OpenModule(nullptr, &sub), DISP_E_EXCEPTION);
    EXPECT_EQ(sub, nullptr);
    ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, c.noModules);
    EXPECT_EQ(error.source, std::wstring(c.source, c.source + strlen(c.source)));
    // The record names the interface that declares the member, so it is ITavroModule here even for
    // the speaker, whose own interface is ITavroSpeaker.
    EXPECT_TRUE(IsEqualGUID(error.guid, IID_ITavroModule));

    if (c.noChannels) {
      SAFEARRAY* channels = nullptr;
      ASSERT_EQ(module->get_Channels(&channels), S_OK);
      EXPECT_EQ(ElementCount(channels), 0);
      SafeArrayDestroy(channels);
      ITavroChannel* channel = reinterpret_cast<ITavroChannel*>(1);
      EXPECT_EQ(module->OpenChannel(nullptr, &channel), DISP_E_EXCEPTION);
      EXPECT_EQ(channel, nullptr);
      EXPECT_EQ(TakeThreadError().description, c.noChannels);
    }
  }
}

TEST(FixedAnswers, DigitalStreamingRateIsFixed) {
  Ref<ITavroDigitalInputStreaming> streaming;
  ASSERT_EQ(Create(CLSID_TavroDigitalInputStreaming, IID_ITavroDigitalInputStreaming, streaming), S_OK);
  // The setter accepts 1000 with S_OK and changes nothing: the rate reads 25000 afterwards, and as
  // a fraction 25000 / 1. A client learns this only by reading the rate back.
  EXPECT_EQ(streaming->put_SampleRate(1000.0), S_OK);
  double rate = 0;
  ULONG numerator = 0, denominator = 0;
  EXPECT_EQ(streaming->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(streaming->get_SampleRateNum(&numerator), S_OK);
  EXPECT_EQ(streaming->get_SampleRateDen(&denominator), S_OK);
  EXPECT_EQ(rate, 25000.0);
  EXPECT_EQ(numerator, 25000u);
  EXPECT_EQ(denominator, 1u);
}

// Objects a client makes through a class factory have no internal object: whatever needs one
// fails with E_UNEXPECTED, after null result pointers have been refused.
TEST(FixedAnswers, UnboundObjectsFailWithoutTouchingAnything) {
  Ref<ITavroModule> module;
  ASSERT_EQ(Create(CLSID_TavroModule, IID_ITavroModule, module), S_OK);
  SAFEARRAY* names = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(module->get_Channels(&names), E_UNEXPECTED);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(module->get_Channels(nullptr), E_POINTER);

  Ref<ITavroChannel> channel;
  ASSERT_EQ(Create(CLSID_TavroChannel, IID_ITavroChannel, channel), S_OK);
  USHORT id = 0;
  EXPECT_EQ(channel->get_ID(&id), E_UNEXPECTED);
  EXPECT_EQ(channel->get_ID(nullptr), E_POINTER);

  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(Create(CLSID_TavroAnalogAcquisition, IID_ITavroAnalogAcquisition, acquisition), S_OK);
  // Any value but 0 would do; it must be 0 after the failed call, so a client that ignores the
  // HRESULT sees no data waiting.
  ULONG queued = 7;
  EXPECT_EQ(acquisition->WaitForData(0, &queued), E_UNEXPECTED);
  EXPECT_EQ(queued, 0u);
  EXPECT_EQ(acquisition->Start(), E_UNEXPECTED);
  EXPECT_EQ(acquisition->AddChannel(channel.get()), E_UNEXPECTED);
  EXPECT_EQ(acquisition->get_SampleRate(nullptr), E_POINTER);

  Ref<ITavroDataBuffer> buffer;
  ASSERT_EQ(Create(CLSID_TavroDataBuffer, IID_ITavroDataBuffer, buffer), S_OK);
  VARIANT samples;
  VariantInit(&samples);
  EXPECT_EQ(buffer->get_DataSamples(&samples), E_UNEXPECTED);
  EXPECT_EQ(buffer->get_DataType(nullptr), E_POINTER);
}

// A client's own implementation of ITavroChannel: it must not pass for one of ours.
class ForeignChannel final : public ITavroChannel {
 public:
  // Answers like a proper channel for the three interfaces it has and hands out itself without
  // counting, as the test holds it on the stack.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_ITavroChannel)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, above zero, keep a caller from believing the object is gone. Its lifetime is
  // that of the test's local variable, so nobody may keep the pointer longer.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // Succeeds, so a refusal in the test below cannot be put down to a failed read of the
  // identifier.
  HRESULT STDMETHODCALLTYPE get_ID(USHORT* id) override {
    *id = 320;
    return S_OK;
  }
};

TEST(FixedAnswers, StreamingNeedsOneOfOurChannels) {
  Ref<ITavro> root;
  ASSERT_EQ(Create(CLSID_Tavro, IID_ITavro, root), S_OK);
  Ref<ITavroChannel> unbound;
  ASSERT_EQ(Create(CLSID_TavroChannel, IID_ITavroChannel, unbound), S_OK);
  ForeignChannel foreign;

  struct Case {
    const char* name;
    ITavroChannel* channel;
    const wchar_t* analog;
    const wchar_t* digital;
  };
  // The messages show two stages of checking. A null pointer and a foreign implementation both
  // fail as an invalid first channel; the library's own channel without an internal object gets
  // past that and is refused for its type, with a different text for each kind of streaming.
  const Case cases[] = {
      {"null", nullptr, L"Invalid first channel", L"Invalid first channel"},
      {"foreign", &foreign, L"Invalid first channel", L"Invalid first channel"},
      {"unbound", unbound.get(), L"Analog acquisition can not be created with this type of channel",
       L"Digital input streaming can not be created with this type of channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ITavroAnalogAcquisition* acquisition = reinterpret_cast<ITavroAnalogAcquisition*>(1);
    EXPECT_EQ(root->CreateAnalogAcquisition(c.channel, &acquisition), DISP_E_EXCEPTION);
    EXPECT_EQ(acquisition, nullptr);
    ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, c.analog);
    // The source is the ProgID of the root, on which the failing call was made, not that of the
    // channel passed in.
    EXPECT_EQ(error.source, L"tavroapi.Tavro.1");
    EXPECT_TRUE(IsEqualGUID(error.guid, IID_ITavro));

    ITavroDigitalInputStreaming* streaming = reinterpret_cast<ITavroDigitalInputStreaming*>(1);
    EXPECT_EQ(root->CreateDigitalInputStreaming(c.channel, &streaming), DISP_E_EXCEPTION);
    EXPECT_EQ(streaming, nullptr);
    EXPECT_EQ(TakeThreadError().description, c.digital);
  }
}

// Late-bound calls go through the type information; failures arrive in EXCEPINFO.
TEST(FixedAnswers, LateBoundCallsAndErrors) {
  Ref<IDispatch> speaker;
  ASSERT_EQ(Create(CLSID_TavroSpeaker, IID_IDispatch, speaker), S_OK);
  VARIANT name;
  VariantInit(&name);
  V_VT(&name) = VT_BSTR;
  V_BSTR(&name) = SysAllocString(L"Headstage1");
  // One positional argument and no named ones. The argument stays the caller's, which is why name
  // is cleared after the call.
  DISPPARAMS parameters{&name, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  // Member 2 is OpenModule. The same refusal reaches an early-bound caller through the thread's
  // error record; here its text and source must arrive in the EXCEPINFO.
  EXPECT_EQ(speaker->Invoke(2, IID_NULL, 0x409, DISPATCH_METHOD, &parameters, &result, &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_STREQ(exception.bstrDescription, L"There are no submodules on AudioMonitorSpeaker");
  EXPECT_STREQ(exception.bstrSource, L"tavroapi.TavroSpeaker.1");
  // Invoke passes ownership of these strings to the caller. Freeing the help file is harmless when
  // none was set, since SysFreeString accepts null.
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);
  VariantClear(&name);
  VariantClear(&result);

  Ref<IDispatch> root;
  ASSERT_EQ(Create(CLSID_Tavro, IID_IDispatch, root), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Member 1 is InstalledDevices. The array moves into the VARIANT, so the VariantClear at the end
  // destroys it. The EXCEPINFO pointer may be null, as a caller need not ask for details.
  ASSERT_EQ(root->Invoke(1, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(V_VT(&result), VT_ARRAY | VT_BSTR);
  EXPECT_EQ(ElementCount(V_ARRAY(&result)), 2);
  VariantClear(&result);
}

// ---------------------------------------------------------------------------------------------
// The module's exports, called directly

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    // Takes a reference of the fixture's own, which TearDown gives back after the test body's
    // local Refs are gone. The pointers found below are valid just as long as that reference is
    // held.
    module_ = LoadLibraryW(TavroapiDllPath().c_str());
    ASSERT_NE(module_, nullptr);
    Find(getClassObject_, "DllGetClassObject");
    Find(canUnloadNow_, "DllCanUnloadNow");
    Find(register_, "DllRegisterServer");
    Find(unregister_, "DllUnregisterServer");
    ASSERT_TRUE(getClassObject_ && canUnloadNow_ && register_ && unregister_);
  }
  void TearDown() override { FreeLibrary(module_); }

  // An export by its plain name. GetProcAddress gives a generic function pointer, which is cast to
  // the export's own type through the one function type that stands for any.
  template <class Function>
  void Find(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

  // Goes past COM and the registry straight to the export, so it finds a class whether or not the
  // server is registered at that moment.
  HRESULT Factory(const CLSID& clsid, Ref<IClassFactory>& factory) {
    return getClassObject_(clsid, IID_IClassFactory, factory.OutVoid());
  }

  HMODULE module_ = nullptr;
  HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
  HRESULT(STDAPICALLTYPE* register_)() = nullptr;
  HRESULT(STDAPICALLTYPE* unregister_)() = nullptr;
};

TEST_F(Exports, ClassObjectLookup) {
  Ref<IClassFactory> factory;
  EXPECT_EQ(Factory(CLSID_TavroDevice, factory), CLASS_E_CLASSNOTAVAILABLE);
  // An interface identifier is a valid GUID but names no class, so it is refused like the device
  // class, which has an identifier but no factory.
  EXPECT_EQ(Factory(IID_ITavro, factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(getClassObject_(CLSID_Tavro, IID_IClassFactory, nullptr), E_POINTER);
  Ref<IClassFactory> again;
  ASSERT_EQ(Factory(CLSID_TavroSpeaker, factory), S_OK);
  ASSERT_EQ(Factory(CLSID_TavroSpeaker, again), S_OK);
  EXPECT_EQ(factory.get(), again.get()) << "one factory per class, kept for the module's life";
}

TEST_F(Exports, CanUnloadOnlyWhenNothingIsAlive) {
  // The count behind this answer belongs to the whole module, so the check also needs every
  // earlier test to have released its objects.
  ASSERT_EQ(canUnloadNow_(), S_OK);

  Ref<IClassFactory> factory;
  ASSERT_EQ(Factory(CLSID_TavroDataBuffer, factory), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE) << "factory held";
  Ref<ITavroDataBuffer> buffer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITavroDataBuffer, buffer.OutVoid()), S_OK);
  // The lock is taken while the factory is held, and the reasons to stay loaded are then removed
  // one at a time: factory, buffer, lock. Each step must still give S_FALSE until the last is
  // gone.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnloadNow_(), S_FALSE) << "data buffer alive, server locked";
  buffer.Reset();
  EXPECT_EQ(canUnloadNow_(), S_FALSE) << "server locked";
  // The unlock goes through a newly requested factory pointer: the lock outlives the reference
  // through which it was taken.
  ASSERT_EQ(Factory(CLSID_TavroDataBuffer, factory), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

// The error source is the ProgID registered for the class: none while unregistered. The
// (un)registration runs in the system default locale and gives the caller's locale back.
TEST_F(Exports, ErrorSourceFollowsRegistration) {
  Ref<IClassFactory> factory;
  ASSERT_EQ(Factory(CLSID_TavroSpeaker, factory), S_OK);
  Ref<ITavroModule> speaker;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITavroModule, speaker.OutVoid()), S_OK);

  // A known locale is set on the thread so that a change left behind by either call would show in
  // the comparisons after them.
  const LCID locale = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
  const LCID saved = GetThreadLocale();
  SetThreadLocale(locale);
  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_EQ(GetThreadLocale(), locale);
  ITavroModule* sub = nullptr;
  // While the server is unregistered the checks are EXPECTs, which carry on after a failure; an
  // ASSERT here would return before register_ runs and leave later tests without a registered
  // server.
  EXPECT_EQ(speaker->OpenModule(nullptr, &sub), DISP_E_EXCEPTION);
  // Taken at once and examined later, because the error record is kept per thread and a following
  // call may replace it.
  ThreadError unregistered = TakeThreadError();
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(GetThreadLocale(), locale);
  SetThreadLocale(saved);

  EXPECT_TRUE(unregistered.present);
  EXPECT_EQ(unregistered.source, L"");
  EXPECT_EQ(unregistered.description, L"There are no submodules on AudioMonitorSpeaker");
  EXPECT_TRUE(IsEqualGUID(unregistered.guid, IID_ITavroModule));

  // The same object, created before the server was unregistered, gives its ProgID again. The
  // source is thus looked up at each failure and not remembered from the object's creation.
  EXPECT_EQ(speaker->OpenModule(nullptr, &sub), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeThreadError().source, L"tavroapi.TavroSpeaker.1");
}

}  // namespace
