// Samples per second delivered to a late-bound automation client, as MATLAB and Python call the
// component (IDispatch, members by name, DISPIDs looked up once), two ways in the same run:
// FetchNextBuffer one datagram at a time (with StreamID, Timestamp and DataSamples of each
// buffer, which a client needs to place it), and ReadBlock, which places the buffers inside the
// component and returns rows x channels. A tavro-sim sends N headstage streams in real time
// (744 samples per datagram, 25 kHz per stream); for each N, each way runs for T seconds after a
// warm-up. The samples the simulator sent in that time are the offered rate, reported beside the
// delivered one; a ratio is given only where the simulator kept up with real time, since a
// figure measured while the sender fell behind says nothing about the receiver.
//   block_read_bench.exe [--address A] [--seconds T] [--streams N,N,...]
// Needs a tavro-sim at A (default 127.0.30.7) with microcontroller headstages in slots 1 and 2
// (640 streams each); bench/run-block-read-bench starts one and runs this under Wine.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bare_receiver.h"
#include "support/process_cpu_time.h"
#include "support/simulator_control.h"
#include "tavroapi_h.h"

namespace {

constexpr double kRate = 25000;
constexpr double kWarmUpSeconds = 0.5;
constexpr ULONG kBlockRows = 2500;  // a tenth of a second

struct Options {
  std::string address = "127.0.30.7";
  double seconds = 3;
  std::vector<int> streams = {16, 64, 256, 640, 1280};
};

[[noreturn]] void Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "block_read_bench: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  std::exit(1);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Fail(what, hr);
}

double Now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A late-bound view of one object: members looked up by name once, then invoked by DISPID.
class Late {
 public:
  explicit Late(IDispatch* object) : object_(object) {}
  DISPID Id(const wchar_t* name) const {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = DISPID_UNKNOWN;
    Check(object_->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), "GetIDsOfNames");
    return id;
  }
  // `args` in call order; the result is the caller's to clear.
  void Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) const {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VariantInit(result);
    Check(object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr), "Invoke");
  }

 private:
  IDispatch* object_;
};

VARIANT Unsigned(ULONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_UI4;
  V_UI4(&v) = value;
  return v;
}

// Copies the samples out of an array result, as a client that keeps them does.
std::size_t TakeSamples(VARIANT& result, std::vector<short>& into) {
  SAFEARRAY* array = V_ARRAY(&result);
  void* data = nullptr;
  Check(SafeArrayAccessData(array, &data), "SafeArrayAccessData");
  std::size_t count = 1;
  for (UINT d = 1; d <= SafeArrayGetDim(array); ++d) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, d, &lower);
    SafeArrayGetUBound(array, d, &upper);
    count *= static_cast<std::size_t>(upper - lower + 1);
  }
  if (into.size() < count) into.resize(count);
  std::memcpy(into.data(), data, count * 2);
  SafeArrayUnaccessData(array);
  return count;
}

struct Run {
  double offered = 0;    // samples per second the simulator sent during the run
  bool keptUp = false;   // the simulator sent at real time
  double delivered = 0;  // samples per second the client received (filled ones not counted)
  double cpuMicrosecondsPerThousand = 0;
};

enum class Way { Fetch, Block };

class Bench {
 public:
  explicit Bench(const Options& options) : options_(options), simulator_(options.address) {
    Check(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro,
                           reinterpret_cast<void**>(&root_)),
          "CoCreateInstance");
    std::wstring address(options.address.begin(), options.address.end());
    BSTR name = SysAllocString(address.c_str());
    Check(root_->OpenNetworkDevice(name, &device_), "OpenNetworkDevice");
    SysFreeString(name);
  }
  ~Bench() {
    device_->Release();
    root_->Release();
  }

  Run Measure(int streams, Way way) {
    ITavroAnalogAcquisition* acquisition = Acquisition(streams);
    Late late(acquisition);
    const DISPID waitForData = late.Id(L"WaitForData"), fetch = late.Id(L"FetchNextBuffer");
    const DISPID readBlock = late.Id(L"ReadBlock"), filledRanges = late.Id(L"BlockFilledRanges");
    DISPID streamId = DISPID_UNKNOWN, timestamp = DISPID_UNKNOWN, dataSamples = DISPID_UNKNOWN;
    std::vector<short> kept;
    std::uint64_t samples = 0;

    // One round of the client's loop; returns the samples it received.
    auto round = [&]() -> std::uint64_t {
      VARIANT result;
      if (way == Way::Block) {
        late.Call(readBlock, DISPATCH_METHOD, {Unsigned(kBlockRows), Unsigned(200)}, &result);
        std::uint64_t got = TakeSamples(result, kept);
        VariantClear(&result);
        late.Call(filledRanges, DISPATCH_PROPERTYGET, {}, &result);
        LONG ranges = -1;
        SafeArrayGetUBound(V_ARRAY(&result), 1, &ranges);
        for (LONG r = 0; r <= ranges; ++r) {
          LONG index[2] = {r, 2};
          LONG rows = 0;
          SafeArrayGetElement(V_ARRAY(&result), index, &rows);
          got -= static_cast<std::uint64_t>(rows);
        }
        VariantClear(&result);
        return got;
      }
      late.Call(waitForData, DISPATCH_METHOD, {Unsigned(200)}, &result);
      ULONG queued = V_UI4(&result);
      std::uint64_t got = 0;
      for (; queued > 0; --queued) {
        late.Call(fetch, DISPATCH_METHOD, {}, &result);
        IDispatch* buffer = V_DISPATCH(&result);
        Late b(buffer);
        if (streamId == DISPID_UNKNOWN) {
          streamId = b.Id(L"StreamID");
          timestamp = b.Id(L"Timestamp");
          dataSamples = b.Id(L"DataSamples");
        }
        VARIANT value;
        b.Call(streamId, DISPATCH_PROPERTYGET, {}, &value);
        b.Call(timestamp, DISPATCH_PROPERTYGET, {}, &value);
        b.Call(dataSamples, DISPATCH_PROPERTYGET, {}, &value);
        got += TakeSamples(value, kept);
        VariantClear(&value);
        VariantClear(&result);  // the buffer goes back
      }
      return got;
    };

    Check(acquisition->Start(), "Start");
    for (const double until = Now() + kWarmUpSeconds; Now() < until;) round();
    const unsigned long long sentBefore = Sent();
    const double cpuBefore = tavrotest::ProcessCpuSeconds();
    const double began = Now();
    while (Now() - began < options_.seconds) samples += round();
    const double elapsed = Now() - began;
    const double cpu = tavrotest::ProcessCpuSeconds() - cpuBefore;
    const unsigned long long sent = Sent() - sentBefore;
    Check(acquisition->Stop(), "Stop");
    Drain(late, waitForData, round);
    acquisition->Release();

    Run run;
    run.offered = static_cast<double>(sent) * 744 / elapsed;
    run.keptUp = run.offered >= 0.99 * kRate * streams;
    run.delivered = static_cast<double>(samples) / elapsed;
    run.cpuMicrosecondsPerThousand = samples ? cpu * 1e9 / static_cast<double>(samples) : 0;
    return run;
  }

 private:
  // An acquisition of `streams` channels of the microcontroller headstages in slots 1 and 2.
  ITavroAnalogAcquisition* Acquisition(int streams) {
    ITavroAnalogAcquisition* acquisition = nullptr;
    for (int i = 0; i < streams; ++i) {
      const std::wstring module = L"Headstage" + std::to_wstring(1 + i / 640);
      const std::wstring channelName = L"ai" + std::to_wstring(1 + i % 640);
      BSTR m = SysAllocString(module.c_str()), c = SysAllocString(channelName.c_str());
      ITavroModule* headstage = nullptr;
      Check(device_->OpenModule(m, &headstage), "OpenModule");
      ITavroChannel* channel = nullptr;
      Check(headstage->OpenChannel(c, &channel), "OpenChannel");
      if (i == 0) {
        Check(root_->CreateAnalogAcquisition(channel, &acquisition), "CreateAnalogAcquisition");
      } else {
        Check(acquisition->AddChannel(channel), "AddChannel");
      }
      channel->Release();
      headstage->Release();
      SysFreeString(m);
      SysFreeString(c);
    }
    return acquisition;
  }

  // Datagrams the simulator sent on headstage streams.
  unsigned long long Sent() { return simulator_.State().streams[static_cast<int>(tavrotest::StreamKind::Headstage)].sent; }

  // After the stop: reads until nothing more comes, so that the next run starts clean.
  template <class Round>
  void Drain(Late& late, DISPID waitForData, Round& round) {
    for (int i = 0; i < 100; ++i) {
      round();
      VARIANT result;
      late.Call(waitForData, DISPATCH_METHOD, {Unsigned(300)}, &result);
      if (V_UI4(&result) == 0) return;
    }
  }

  Options options_;
  tavrotest::SimulatorControl simulator_;
  ITavro* root_ = nullptr;
  ITavroDevice* device_ = nullptr;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--address") {
      options.address = value;
    } else if (key == "--seconds") {
      options.seconds = std::atof(value.c_str());
    } else if (key == "--streams") {
      options.streams.clear();
      std::istringstream in(value);
      for (std::string n; std::getline(in, n, ',');) options.streams.push_back(std::atoi(n.c_str()));
    } else {
      std::fprintf(stderr, "usage: block_read_bench [--address A] [--seconds T] [--streams N,N,...]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    Bench bench(options);
    std::printf("late-bound client, %.1f s per run; samples per second (M = million)\n", options.seconds);
    std::printf("%8s %14s | %14s %12s | %14s %12s | %s\n", "streams", "offered", "FetchNextBuf", "CPU us/1k",
                "ReadBlock", "CPU us/1k", "ReadBlock / Fetch");
    for (int streams : options.streams) {
      const Run fetch = bench.Measure(streams, Way::Fetch);
      const Run block = bench.Measure(streams, Way::Block);
      const bool keptUp = fetch.keptUp && block.keptUp;
      char ratio[64] = "sender fell behind: no ratio";
      if (keptUp && fetch.delivered > 0) std::snprintf(ratio, sizeof ratio, "%.2f", block.delivered / fetch.delivered);
      std::printf("%8d %7.2f/%5.2f M | %12.2f M %12.1f | %12.2f M %12.1f | %s\n", streams, fetch.offered / 1e6,
                  block.offered / 1e6, fetch.delivered / 1e6, fetch.cpuMicrosecondsPerThousand, block.delivered / 1e6,
                  block.cpuMicrosecondsPerThousand, ratio);
      std::fflush(stdout);
    }
  }
  CoUninitialize();
  return 0;
}
