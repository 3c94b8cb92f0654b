// The soak's reader under Windows: the automation server's block reading, as a COM client reads
// blocks (ITavroBlockReading::ReadBlock, early bound). Rows given up by a reader that fell behind
// its buffer are listed among each stream's filled rows there, and the interface has no count of
// failed receives, rows dropped or rows given up: the soak checks what it can see.
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "soak_readers.h"
#include "tavroapi_h.h"

namespace tavrosoak {
namespace {

using Microsoft::WRL::ComPtr;

// The automation server's block buffer.
constexpr double kBufferSeconds = 10;
constexpr double kLongestRead = 0.4;
// The front panel runs slower here than its default of some 44 kHz, whose 1,900 datagrams a
// second alone are more than Wine's receive path takes in for sure on a loaded machine: datagrams
// the host drops are not in the soak's model.
constexpr double kPanelRate = 5000;

// Raises the failed call's text (and the thread's error description, when there is one).
void Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return;
  std::string text = std::string(what) + " failed (0x" + std::to_string(static_cast<unsigned long>(hr)) + ")";
  IErrorInfo* error = nullptr;
  if (GetErrorInfo(0, &error) == S_OK && error) {
    BSTR description = nullptr;
    if (SUCCEEDED(error->GetDescription(&description)) && description) {
      text += ": ";
      for (const wchar_t* c = description; *c; ++c) text += static_cast<char>(*c < 128 ? *c : '?');
    }
    SysFreeString(description);
    error->Release();
  }
  throw std::runtime_error(text);
}

// A BSTR for one call: Text(L"...").get().
std::unique_ptr<OLECHAR, void (*)(BSTR)> Text(const wchar_t* text) { return {SysAllocString(text), &SysFreeString}; }

// The calling thread in the multithreaded apartment for as long as it lives.
class Apartment {
 public:
  Apartment() { Check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx"); }
  ~Apartment() { CoUninitialize(); }
};

struct Opened {
  const wchar_t* module;
  std::vector<const wchar_t*> channels;
};

Opened ChannelsOf(Kind kind) {
  switch (kind) {
    case Kind::Headstage: return {L"Headstage1", {L"ai1", L"ai2", L"ai17", L"ai64"}};
    case Kind::PanelAnalog: return {L"PanelAnalogInput", {L"ai1-ai32"}};
    case Kind::Digital: return {L"PanelDigitalIO", {L"port1", L"port2", L"port3", L"port4", L"port5", L"port6"}};
  }
  return {};
}

class BlockReader final : public SoakReader {
 public:
  BlockReader(ITavro* root, ITavroDevice* device, Kind kind, unsigned seed) : random_(seed) {
    const Opened opened = ChannelsOf(kind);
    ComPtr<ITavroModule> module;
    Check(device->OpenModule(Text(opened.module).get(), module.GetAddressOf()), "OpenModule");
    for (const wchar_t* name : opened.channels) {
      ComPtr<ITavroChannel> channel;
      Check(module->OpenChannel(Text(name).get(), channel.GetAddressOf()), "OpenChannel");
      unsigned short id = 0;
      Check(channel->get_ID(&id), "ID");
      reading_.streams.push_back({id, kind == Kind::PanelAnalog ? 32u : 1u});
      // The interfaces of the two streaming classes derive from ITavroInputStreaming, which no
      // object answers a QueryInterface for by itself.
      if (kind == Kind::Digital) {
        if (!digital_) {
          Check(root->CreateDigitalInputStreaming(channel.Get(), digital_.GetAddressOf()), "CreateDigitalInputStreaming");
          streaming_ = digital_;
        } else {
          Check(digital_->AddChannel(channel.Get()), "AddChannel");
        }
      } else if (!analog_) {
        Check(root->CreateAnalogAcquisition(channel.Get(), analog_.GetAddressOf()), "CreateAnalogAcquisition");
        streaming_ = analog_;
      } else {
        Check(analog_->AddChannel(channel.Get()), "AddChannel");
      }
    }
    Check(streaming_.As(&blocks_), "QueryInterface ITavroBlockReading");
    for (const SoakStream& s : reading_.streams) columns_ += s.columns;
    if (kind == Kind::PanelAnalog) Check(streaming_->put_SampleRate(kPanelRate), "SampleRate");
    double rate = 0;
    Check(streaming_->get_SampleRate(&rate), "SampleRate");
    largest_ = static_cast<ULONG>(rate * kLongestRead);
    reading_.way = "ReadBlock";
    reading_.bufferSeconds = kBufferSeconds;
    reading_.rowsPerSecond = rate;
    reading_.failedReceivesKnown = false;
  }
  ~BlockReader() override {
    stop_ = true;
    if (consumer_.joinable()) consumer_.join();
  }

  std::vector<SoakStream> Streams() const override { return reading_.streams; }

  void Start() override {
    Check(streaming_->Start(), "Start");
    consumer_ = std::thread([this] { Consume(); });
  }
  void Stop() override {
    Check(streaming_->Stop(), "Stop");
    pauses_.Stopped();
  }

  RoundReading Finish() override {
    stop_ = true;
    consumer_.join();
    reading_.longestPause = pauses_.longest();
    try {
      // What was on its way at the stop; the rows that no stream completes never come.
      while (Read(largest_, 300)) {
      }
    } catch (const std::exception& e) {
      reading_.failures.push_back(std::string("ReadBlock after the stop: ") + e.what());
    }
    return std::move(reading_);
  }
  void Complete(RoundReading&, std::uint64_t) override {}

 private:
  void Consume() {
    try {
      Apartment apartment;
      while (!stop_) {
        const ULONG rows = std::uniform_int_distribution<ULONG>(1, largest_)(random_);
        const ULONG timeout = random_() % 10 < 3 ? 0 : 20 + random_() % 480;
        Read(rows, timeout);
        pauses_.Take(random_, kBufferSeconds, stop_);
      }
    } catch (const std::exception& e) {
      reading_.failures.push_back(std::string("ReadBlock: ") + e.what());
    }
  }

  // One ReadBlock and its filled ranges, kept; false when it gave no row.
  bool Read(ULONG rows, ULONG milliseconds) {
    VARIANT result;
    VariantInit(&result);
    Check(blocks_->ReadBlock(rows, milliseconds, &result), "ReadBlock");
    ReadBlock block;
    block.firstRow = rowsRead_;
    block.overrunAmongFilled = true;
    if (V_VT(&result) & VT_ARRAY) {
      SAFEARRAY* array = V_ARRAY(&result);
      LONG upper = -1;
      SafeArrayGetUBound(array, 1, &upper);
      block.rows = static_cast<std::uint64_t>(upper + 1);
      block.samples.resize(block.rows * columns_);
      void* data = nullptr;
      Check(SafeArrayAccessData(array, &data), "SafeArrayAccessData");
      // Column-major: the rows of one column lie next to each other.
      const auto* elements = static_cast<const std::uint16_t*>(data);
      for (std::uint64_t r = 0; r < block.rows; ++r) {
        for (unsigned c = 0; c < columns_; ++c) block.samples[r * columns_ + c] = elements[c * block.rows + r];
      }
      SafeArrayUnaccessData(array);
    }
    VariantClear(&result);
    if (block.rows == 0) return false;
    if (!reading_.row0Timestamp) {
      ULONG first = 0;
      Check(blocks_->get_BlockFirstTimestamp(&first), "BlockFirstTimestamp");
      reading_.row0Timestamp = first;
    }
    TakeFilled(block);
    rowsRead_ += block.rows;
    reading_.blocks.push_back(std::move(block));
    return true;
  }

  // BlockFilledRanges: (stream ID, first row within the block, rows) per range.
  void TakeFilled(ReadBlock& block) {
    VARIANT ranges;
    VariantInit(&ranges);
    Check(blocks_->get_BlockFilledRanges(&ranges), "BlockFilledRanges");
    if (V_VT(&ranges) == (VT_ARRAY | VT_I4)) {
      SAFEARRAY* array = V_ARRAY(&ranges);
      LONG upper = -1;
      SafeArrayGetUBound(array, 1, &upper);
      for (LONG r = 0; r <= upper; ++r) {
        std::int32_t v[3] = {};
        for (LONG c = 0; c < 3; ++c) {
          LONG index[2] = {r, c};
          Check(SafeArrayGetElement(array, index, &v[c]), "SafeArrayGetElement");
        }
        for (std::size_t s = 0; s < reading_.streams.size(); ++s) {
          if (reading_.streams[s].id != static_cast<std::uint32_t>(v[0])) continue;
          block.filled.push_back({s, block.firstRow + static_cast<std::uint64_t>(v[1]), static_cast<std::uint64_t>(v[2])});
        }
      }
    }
    VariantClear(&ranges);
  }

  std::mt19937 random_;
  ComPtr<ITavroAnalogAcquisition> analog_;
  ComPtr<ITavroDigitalInputStreaming> digital_;
  ComPtr<ITavroInputStreaming> streaming_;  // the one of the two
  ComPtr<ITavroBlockReading> blocks_;
  unsigned columns_ = 0;
  ULONG largest_ = 1;
  RoundReading reading_;
  std::uint64_t rowsRead_ = 0;
  std::thread consumer_;
  std::atomic<bool> stop_{false};
  Pauses pauses_;
};

class ComDevice final : public SoakDevice {
 public:
  explicit ComDevice(const std::string& address) {
    Check(CoCreateInstance(CLSID_Tavro, nullptr, CLSCTX_INPROC_SERVER, IID_ITavro, reinterpret_cast<void**>(root_.GetAddressOf())),
          "CoCreateInstance");
    const std::wstring name(address.begin(), address.end());
    Check(root_->OpenNetworkDevice(Text(name.c_str()).get(), device_.GetAddressOf()), "OpenNetworkDevice");
  }
  std::unique_ptr<SoakReader> Reader(Kind kind, std::mt19937& random) override {
    return std::make_unique<BlockReader>(root_.Get(), device_.Get(), kind, static_cast<unsigned>(random()));
  }

 private:
  Apartment apartment_;
  ComPtr<ITavro> root_;
  ComPtr<ITavroDevice> device_;
};

}  // namespace

std::unique_ptr<SoakDevice> OpenSoakDevice(const std::string& address) { return std::make_unique<ComDevice>(address); }

}  // namespace tavrosoak
