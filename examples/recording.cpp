// Records four channels of the headstage in slot 1 of a Tavro device for about a second and
// prints what arrived, through the component's interfaces called directly (early binding).
//
//   recording.exe [host name or IPv4 address of the device]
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

int Record(const std::wstring& address) {
  // 1. The root object, and the device by its network name.
  Ref<ITavro> tavro;
  Check(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, reinterpret_cast<void**>(&tavro)),
        "CoCreateInstance");
  Ref<ITavroDevice> device;
  Check(tavro->OpenNetworkDevice(Bstr(address.c_str()).s, &device), "OpenNetworkDevice");

  // 2. The headstage and four of its channels. A channel's ID is the stream identifier that
  //    its buffers carry.
  Ref<ITavroModule> headstage;
  Check(device->OpenModule(Bstr(L"Headstage1").s, &headstage), "OpenModule");
  Ref<ITavroChannel> channels[4];
  const wchar_t* names[4] = {L"ai1", L"ai2", L"ai3", L"ai4"};
  for (int i = 0; i < 4; ++i) Check(headstage->OpenChannel(Bstr(names[i]).s, &channels[i]), "OpenChannel");

  // 3. An acquisition from the first channel; the others are added before it starts.
  Ref<ITavroAnalogAcquisition> acquisition;
  Check(tavro->CreateAnalogAcquisition(channels[0].p, &acquisition), "CreateAnalogAcquisition");
  for (int i = 1; i < 4; ++i) Check(acquisition->AddChannel(channels[i].p), "AddChannel");

  // 4. Start, wait, fetch. GetDataPointer reads the samples in place (little-endian 16-bit
  //    integers, valid while the buffer object lives); DataSamples would copy them into a
  //    VARIANT array instead.
  Check(acquisition->Start(), "Start");
  const DWORD started = GetTickCount();
  unsigned buffers = 0;
  unsigned long long samples = 0;
  while (GetTickCount() - started < 1000) {
    ULONG queued = 0;
    Check(acquisition->WaitForData(1000, &queued), "WaitForData");
    for (; queued > 0; --queued) {
      Ref<ITavroDataBuffer> buffer;  // released at the end of the loop: the receive buffer goes back
      Check(acquisition->FetchNextBuffer(&buffer), "FetchNextBuffer");
      ULONG stream = 0, timestamp = 0;
      USHORT bytes = 0;
      BYTE* data = nullptr;
      buffer->get_StreamID(&stream);
      buffer->get_Timestamp(&timestamp);
      buffer->get_DataSize(&bytes);
      buffer->GetDataPointer(&data);
      const short first = static_cast<short>(data[0] | (data[1] << 8));
      if (buffers < 4) std::printf("buffer: stream %lu, time stamp %lu, %u bytes, first sample %d\n", stream,
                                   timestamp, bytes, first);
      samples += bytes / 2;
      ++buffers;
    }
  }

  // 5. Stop, and see whether any datagram was lost on the way.
  Check(acquisition->Stop(), "Stop");
  ULONGLONG lost = 0;
  acquisition->get_PacketsLost(&lost);
  std::printf("%u buffers, %llu samples, %llu packets lost\n", buffers, samples, lost);
  return buffers > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string address = argc > 1 ? argv[1] : "127.0.0.1";
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status = Record(std::wstring(address.begin(), address.end()));  // every object is released inside
  CoUninitialize();
  if (status == 0) std::printf("recording finished\n");
  return status;
}
