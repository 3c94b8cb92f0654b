// Reads two seconds of four channels of the headstage in slot 1 of a Tavro device as two blocks
// of rows x channels through ITavroBlockReading (early binding), and prints what arrived: each
// buffer placed by its time stamp, lost data filled with zeros and listed.
//
//   block_read.exe [host name or IPv4 address of the device]
//
// Build with the interface header and identifiers generated from the component's interface
// description (tavroapi_h.h, tavroapi_i.c) and link ole32, oleaut32 and uuid. The component
// must be registered (regsvr32 tavroapi.dll).
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavroapi_h.h"

namespace {

// Every call returns an HRESULT. On failure the component leaves an error object on the thread
// whose description says what went wrong; this prints it and ends the program.
void Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return;
  std::wstring description = L"(no description)";
  IErrorInfo* error = nullptr;
  if (GetErrorInfo(0, &error) == S_OK && error) {
    BSTR text = nullptr;
    if (SUCCEEDED(error->GetDescription(&text)) && text) description = text;
    SysFreeString(text);
    error->Release();
  }
  std::printf("%s failed: %ls (0x%08lx)\n", what, description.c_str(), static_cast<unsigned long>(hr));
  std::exit(1);
}

// Interface pointers are released when they go out of scope.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** operator&() { return &p; }
};

struct Bstr {
  BSTR s;
  explicit Bstr(const wchar_t* text) : s(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(s); }
};

// A VARIANT result, cleared when it goes.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
};

int ReadBlocks(const std::wstring& address) {
  // 1. The device, four channels of its first headstage, and an acquisition of them.
  Ref<ITavro> tavro;
  Check(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, reinterpret_cast<void**>(&tavro)),
        "CoCreateInstance");
  Ref<ITavroDevice> device;
  Check(tavro->OpenNetworkDevice(Bstr(address.c_str()).s, &device), "OpenNetworkDevice");
  Ref<ITavroModule> headstage;
  Check(device->OpenModule(Bstr(L"Headstage1").s, &headstage), "OpenModule");
  Ref<ITavroChannel> channels[4];
  const wchar_t* names[4] = {L"ai1", L"ai2", L"ai3", L"ai4"};
  for (int i = 0; i < 4; ++i) Check(headstage->OpenChannel(Bstr(names[i]).s, &channels[i]), "OpenChannel");
  Ref<ITavroAnalogAcquisition> acquisition;
  Check(tavro->CreateAnalogAcquisition(channels[0].p, &acquisition), "CreateAnalogAcquisition");
  for (int i = 1; i < 4; ++i) Check(acquisition->AddChannel(channels[i].p), "AddChannel");

  // 2. The block-reading interface of the same object.
  Ref<ITavroBlockReading> reading;
  Check(acquisition->QueryInterface(IID_ITavroBlockReading, reinterpret_cast<void**>(&reading)), "QueryInterface");
  SAFEARRAY* columns = nullptr;
  Check(reading->get_BlockChannels(&columns), "BlockChannels");
  LONG last = -1;
  SafeArrayGetUBound(columns, 1, &last);
  for (LONG c = 0; c <= last; ++c) {
    BSTR name = nullptr;
    SafeArrayGetElement(columns, &c, &name);
    std::printf("column %ld: %ls\n", c, name);
    SysFreeString(name);
  }
  SafeArrayDestroy(columns);

  // 3. Start, and read one second (25000 rows) at a time. The array is rows x channels; fewer
  //    rows than asked come only when the time-out passes, so its first dimension is the count.
  //    SAFEARRAYs are column-major: the rows of one channel lie next to each other.
  Check(acquisition->Start(), "Start");
  unsigned long long rowsRead = 0;
  for (int block = 0; block < 2; ++block) {
    Variant samples;
    Check(reading->ReadBlock(25000, 5000, &samples.v), "ReadBlock");
    SAFEARRAY* array = V_ARRAY(&samples.v);
    LONG rows = -1, channelCount = -1;
    SafeArrayGetUBound(array, 1, &rows);
    SafeArrayGetUBound(array, 2, &channelCount);
    ++rows;
    ++channelCount;
    short* data = nullptr;
    Check(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), "SafeArrayAccessData");
    std::printf("block %d: %ld rows x %ld channels; row 0:", block, rows, channelCount);
    for (LONG c = 0; c < channelCount && rows > 0; ++c) std::printf(" %d", data[c * rows]);  // element (0, c)
    std::printf("\n");
    SafeArrayUnaccessData(array);
    rowsRead += static_cast<unsigned long long>(rows);

    // What the block filled with zeros: n x 3 of (stream ID, first row, rows).
    Variant filled;
    Check(reading->get_BlockFilledRanges(&filled.v), "BlockFilledRanges");
    LONG ranges = -1;
    SafeArrayGetUBound(V_ARRAY(&filled.v), 1, &ranges);
    std::printf("block %d: %ld ranges filled\n", block, ranges + 1);
  }

  // 4. Stop; the time stamp of row 0, and the datagrams lost in what was read.
  Check(acquisition->Stop(), "Stop");
  ULONG firstTimestamp = 0;
  ULONGLONG lost = 0;
  Check(reading->get_BlockFirstTimestamp(&firstTimestamp), "BlockFirstTimestamp");
  Check(reading->get_BlockLostDatagrams(&lost), "BlockLostDatagrams");
  std::printf("%llu rows from time stamp %lu, %llu datagrams lost\n", rowsRead, firstTimestamp, lost);
  return rowsRead > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string address = argc > 1 ? argv[1] : "127.0.0.1";
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status = ReadBlocks(std::wstring(address.begin(), address.end()));  // every object is released inside
  CoUninitialize();
  if (status == 0) std::printf("block read finished\n");
  return status;
}
