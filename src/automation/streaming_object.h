#pragma once
// What the two streaming classes share: the internal streaming process they own, the channel
// objects it streams (first channel first, then in the order AddChannel succeeded) and the
// device object, the members of ITavroInputStreaming that both implement alike, and
// ITavroBlockReading, served beside the default interface through the same IDispatch
// (block_reading_dispatch.h).
//
// Block reading: the first ReadBlock makes the object one read in blocks: from then on, from
// every Start to its Stop (and from that first ReadBlock on, when it comes while running), the
// SDK's reading loop (sdk/live_reader.h) takes the process's buffers in the background into a
// buffer of 10 s of rows, so that a client that pauses between blocks loses nothing. Rows given
// up when it falls further behind are zeros listed in BlockFilledRanges, like lost data.
// FetchNextBuffer, WaitForData and BuffersAcquired keep their behaviour for an object never read
// in blocks.
//
// Destruction order: the reading loop first, without the device lock (its thread takes that
// lock); then the internal process, under the device lock (it may send a stop command and
// changes the session's stream table, which the router of another thread reads), then, without
// the lock, the channel objects in list order, then the device object.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "automation/automation_object.h"
#include "automation/block_arrays.h"
#include "automation/block_columns.h"
#include "automation/block_reading_dispatch.h"
#include "automation/bstr_array.h"
#include "automation/counted_ref.h"
#include "automation/ctavro_channel.h"
#include "automation/ctavro_data_buffer.h"
#include "automation/ctavro_device.h"
#include "automation/error_reporting.h"
#include "automation/owned.h"
#include "device/tavro_device.h"
#include "foundation/wide_text.h"
#include "sdk/device_row_source.h"
#include "sdk/live_reader.h"
#include "streaming/data_buffer.h"
#include "streaming/input_streaming.h"
#include "tavroapi_h.h"

namespace tavro {

template <class Interface>
class StreamingObject : public AutomationObject<Interface>, public BlockReadingInterface {
 public:
  // One reference count and one IDispatch for both interfaces.
  ULONG STDMETHODCALLTYPE AddRef() override { return AutomationObject<Interface>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return AutomationObject<Interface>::Release(); }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return IdsOfNamesWithBlockReading(__uuidof(Interface), names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (IsBlockReadingMember(member))
      return InvokeThrough(IID_ITavroBlockReading, static_cast<ITavroBlockReading*>(this), member, lcid, flags,
                           parameters, result, exception, argumentError);
    return InvokeThrough(__uuidof(Interface), static_cast<Interface*>(this), member, lcid, flags, parameters,
                         result, exception, argumentError);
  }

  // Binding: takes ownership of `inner`, holds the first channel's object and the device object.
  // Done once, under the device lock. Raises std::bad_alloc before taking anything over.
  void Bind(Owned<InputStreaming> inner, CTavroChannel* firstChannel, CTavroDevice* device) {
    channelObjects_.reserve(1);
    inner_ = std::move(inner);
    channelObjects_.emplace_back(firstChannel);
    parent_ = CountedRef<CTavroDevice>(device);
  }

  HRESULT STDMETHODCALLTYPE get_BuffersAcquired(ULONG* pVal) override {
    if (!pVal) return E_POINTER;
    if (!inner_) return E_UNEXPECTED;
    return Locked([&](InputStreaming& streaming) {
      *pVal = streaming.BuffersAcquired();
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE FetchNextBuffer(ITavroDataBuffer** pBuf) override {
    if (!pBuf) return E_POINTER;
    *pBuf = nullptr;
    if (!inner_) return E_UNEXPECTED;
    auto created = CountedRef<CTavroDataBuffer>::Adopt(NewAutomationObject<CTavroDataBuffer>());
    if (!created) return E_OUTOFMEMORY;
    HRESULT hr = Locked([&](InputStreaming& streaming) {
      created->Bind(Owned<DataBuffer>(streaming.FetchNextBuffer().release()), parent_.get());
      return S_OK;
    });
    if (SUCCEEDED(hr)) *pBuf = created.Detach();
    return hr;
  }

  // The streaming core takes the device lock itself around its short steps and never while it
  // blocks, so other calls on the device go on while a client waits.
  HRESULT STDMETHODCALLTYPE WaitForData(ULONG milliseconds, ULONG* pnBuf) override {
    if (!pnBuf) return E_POINTER;
    *pnBuf = 0;
    if (!inner_) return E_UNEXPECTED;
    return Translated(errors_, [&]() -> HRESULT {
      *pnBuf = inner_->WaitForData(milliseconds);
      return S_OK;
    });
  }

  // A start begins the block rows anew: the buffers that arrived before it (a datagram of an
  // earlier run may still be queued, or completed and not yet routed) are not part of them.
  HRESULT STDMETHODCALLTYPE Start() override {
    if (!inner_) return E_UNEXPECTED;
    std::lock_guard<std::mutex> run(runLock_);
    return Locked([&](InputStreaming& streaming) {
      if (blockReader_) {
        DeviceRowSource::DrainQueued(streaming);
        blockSource_->Restart();
        streaming.Start();
        running_ = true;
        blockReader_->BeginRun();
      } else {
        const std::uint32_t stale = BuffersBeforeStart(streaming);
        streaming.Start();
        running_ = true;
        buffersBeforeStart_ = stale;
      }
      return S_OK;
    });
  }

  // The reading loop collects what is still on its way after the stop, without the device lock.
  HRESULT STDMETHODCALLTYPE Stop() override {
    if (!inner_) return E_UNEXPECTED;
    std::lock_guard<std::mutex> run(runLock_);
    HRESULT hr = Locked([&](InputStreaming& streaming) {
      streaming.Stop();
      running_ = false;
      return S_OK;
    });
    if (SUCCEEDED(hr) && blockReader_) blockReader_->EndRun();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE get_PacketsLost(ULONG64* pVal) override {
    if (!pVal) return E_POINTER;
    if (!inner_) return E_UNEXPECTED;
    CriticalSection::Guard guard(parent_->lock());
    *pVal = inner_->packetsLost();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_PacketsLost(ULONG64 newVal) override {
    if (!inner_) return E_UNEXPECTED;
    CriticalSection::Guard guard(parent_->lock());
    inner_->SetPacketsLost(newVal);
    return S_OK;
  }

  // A channel that is not one of this component's objects, or has no internal channel, is
  // refused with E_FAIL and no error object. The channel object is held exactly when the
  // internal process took the channel: room for it is made before the internal call.
  HRESULT STDMETHODCALLTYPE AddChannel(ITavroChannel* channel) override {
    if (!inner_) return E_UNEXPECTED;
    CTavroChannel* ours = CTavroChannel::FromInterface(channel);
    if (!ours || !ours->inner()) return E_FAIL;
    return Locked([&](InputStreaming& streaming) {
      channelObjects_.reserve(channelObjects_.size() + 1);
      streaming.AddChannel(*ours->inner());
      channelObjects_.emplace_back(ours);
      // A new column: the next block read begins anew with the new layout (the object is idle,
      // so the reading loop has no thread).
      blockReader_.reset();
      blockSource_.reset();
      return S_OK;
    });
  }

  // ITavroBlockReading. The columns are the channels in the order added (the front-panel analog
  // input channel gives 32); errors name ITavroBlockReading.

  HRESULT STDMETHODCALLTYPE ReadBlock(ULONG rows, ULONG milliseconds, VARIANT* pBlock) override {
    if (!pBlock) return E_POINTER;
    VariantInit(pBlock);
    if (!inner_) return E_UNEXPECTED;
    std::vector<std::int16_t> samples;
    Block block;
    std::size_t columns = 0;
    HRESULT hr = Translated(blockErrors_, [&]() -> HRESULT {
      LiveReader& reader = BlockReader();
      columns = reader.columns();
      if (std::uint64_t{rows} * columns > kMaxBlockSamples)
        throw MessageError("The block is too large: rows times channels must not exceed " +
                           std::to_string(kMaxBlockSamples));
      samples.resize(std::size_t{rows} * columns);
      const auto began = std::chrono::steady_clock::now();
      const auto timeout = milliseconds == kInfinite ? std::chrono::milliseconds::max() : std::chrono::milliseconds(milliseconds);
      block = reader.Read({reinterpret_cast<std::uint16_t*>(samples.data()), samples.size()}, rows, timeout);
      if (block.rows < rows && !reader.Reading()) {
        // Nothing more comes while the process does not run. A wait without limit for rows that
        // cannot come is refused (when none came) rather than kept for ever; a limited one gives
        // its fewer rows once its time has passed, as it always has.
        if (milliseconds == kInfinite) {
          if (block.rows == 0) throw MessageError("The acquisition is not running");
        } else {
          std::this_thread::sleep_until(began + timeout);
        }
      }
      CriticalSection::Guard guard(parent_->lock());
      lastFilled_ = FilledRangesOf(block, blockSource_->Layout());
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    return MakeMatrix(blockSampleType_, static_cast<std::uint32_t>(block.rows), static_cast<std::uint32_t>(columns),
                      samples.data(), pBlock);
  }

  HRESULT STDMETHODCALLTYPE get_BlockChannels(SAFEARRAY** pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    if (!inner_) return E_UNEXPECTED;
    NameList names;
    HRESULT hr = LockedForBlocks([&](InputStreaming& streaming) {
      names = ColumnsOf(streaming).names;
      return S_OK;
    });
    return FAILED(hr) ? hr : MakeBstrArray(names, pVal);
  }

  HRESULT STDMETHODCALLTYPE get_BlockStreamIDs(SAFEARRAY** pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    if (!inner_) return E_UNEXPECTED;
    std::vector<std::int32_t> streams;
    HRESULT hr = LockedForBlocks([&](InputStreaming& streaming) {
      for (std::uint16_t id : ColumnsOf(streaming).streams) streams.push_back(id);
      return S_OK;
    });
    return FAILED(hr) ? hr : MakeLongArray(streams, pVal);
  }

  HRESULT STDMETHODCALLTYPE get_BlockFirstTimestamp(ULONG* pVal) override {
    if (!pVal) return E_POINTER;
    if (!inner_) return E_UNEXPECTED;
    CriticalSection::Guard guard(parent_->lock());
    *pVal = blockReader_ ? blockReader_->FirstTimestamp().value_or(0) : 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_BlockLostDatagrams(ULONG64* pVal) override {
    if (!pVal) return E_POINTER;
    if (!inner_) return E_UNEXPECTED;
    CriticalSection::Guard guard(parent_->lock());
    *pVal = blockReader_ ? blockReader_->DatagramsLost() : 0;
    return S_OK;
  }

  // An n x 3 array of VT_I4: stream ID, first row within the last block, rows.
  HRESULT STDMETHODCALLTYPE get_BlockFilledRanges(VARIANT* pVal) override {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    if (!inner_) return E_UNEXPECTED;
    std::vector<std::int32_t> table;
    HRESULT hr = LockedForBlocks([&](InputStreaming&) {
      for (const BlockFilledRange& range : lastFilled_) {
        table.insert(table.end(), {range.streamId, static_cast<std::int32_t>(range.firstRow),
                                   static_cast<std::int32_t>(range.rows)});
      }
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    return MakeMatrix(static_cast<std::uint32_t>(table.size() / 3), 3, table.data(), pVal);
  }

 protected:
  // `blockSampleType`: the element type of ReadBlock's array, VT_I2 or VT_UI2.
  StreamingObject(const ErrorIdentity& errors, VARTYPE blockSampleType)
      : errors_(errors), blockErrors_{errors.clsid, IID_ITavroBlockReading}, blockSampleType_(blockSampleType) {}
  ~StreamingObject() override {
    if (inner_) {
      blockReader_.reset();  // its thread takes the data path lock: ended before the process goes
      blockSource_.reset();
      CriticalSection::Guard guard(parent_->lock());
      inner_.Reset();
    }
    for (CountedRef<CTavroChannel>& channel : channelObjects_) channel.Reset();
    parent_.Reset();
  }

  // Runs `operation` on the internal process under the device lock, translating what it raises.
  template <class Operation>
  HRESULT Locked(Operation&& operation) noexcept {
    return Translated(errors_, [&]() -> HRESULT {
      CriticalSection::Guard guard(parent_->lock());
      return operation(*inner_);
    });
  }

  // The buffers queued once everything that completed before a start is routed. A receive that
  // failed then held a datagram from before the start, which no block would take: it is not
  // reported (its buffer is received into again; Start reports what concerns the start itself),
  // and routing goes on with the next one.
  static std::uint32_t BuffersBeforeStart(InputStreaming& streaming) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      try {
        return streaming.BuffersAcquired();
      } catch (const MzException&) {
      }
    }
    return 0;
  }

  template <class Operation>
  HRESULT LockedForBlocks(Operation&& operation) noexcept {
    return Translated(blockErrors_, [&]() -> HRESULT {
      CriticalSection::Guard guard(parent_->lock());
      return operation(*inner_);
    });
  }

  // The largest block, in samples (rows x columns): 256 MiB of samples.
  static constexpr std::uint64_t kMaxBlockSamples = std::uint64_t{1} << 27;

  // Rows of one stream of the last block that are zeros, counted within the block: what the
  // device lost, and the rows given up (listed for every stream).
  struct BlockFilledRange {
    std::uint16_t streamId = 0;
    std::uint32_t firstRow = 0;
    std::uint32_t rows = 0;
  };

  // The reading loop, made by the first ReadBlock (and begun then if the process runs).
  LiveReader& BlockReader() {
    std::lock_guard<std::mutex> run(runLock_);
    CriticalSection::Guard guard(parent_->lock());
    if (!blockReader_) {
      blockSource_ = std::make_unique<DeviceRowSource>(*inner_);
      blockSource_->SkipStale(buffersBeforeStart_);
      blockReader_ = std::make_unique<LiveReader>(*blockSource_, "Tavro at " + Utf8FromWide(inner_->device().name()));
      if (running_) blockReader_->BeginRun();
    }
    return *blockReader_;
  }

  // By stream in layout order, then by row; a range given up is listed for every stream.
  static std::vector<BlockFilledRange> FilledRangesOf(const Block& block, const std::vector<StreamLayout>& layout) {
    std::vector<BlockFilledRange> ranges;
    for (const StreamLayout& stream : layout) {
      std::vector<BlockFilledRange> own;
      for (const FilledRange& f : block.filled) {
        if (f.streamId == stream.id) own.push_back({stream.id, static_cast<std::uint32_t>(f.firstRow - block.firstRow), static_cast<std::uint32_t>(f.rows)});
      }
      for (const OverrunRange& o : block.overrun) {
        own.push_back({stream.id, static_cast<std::uint32_t>(o.firstRow - block.firstRow), static_cast<std::uint32_t>(o.rows)});
      }
      std::sort(own.begin(), own.end(), [](const BlockFilledRange& a, const BlockFilledRange& b) { return a.firstRow < b.firstRow; });
      ranges.insert(ranges.end(), own.begin(), own.end());
    }
    return ranges;
  }

  const ErrorIdentity& errors_;
  const ErrorIdentity blockErrors_;
  const VARTYPE blockSampleType_;
  Owned<InputStreaming> inner_;
  // Made by the first ReadBlock and kept until the object goes or a channel is added; a
  // ReadBlock waiting without the lock may still use it.
  std::unique_ptr<DeviceRowSource> blockSource_;
  std::unique_ptr<LiveReader> blockReader_;
  std::vector<BlockFilledRange> lastFilled_;  // under the device lock
  // Start, Stop and the first ReadBlock begin and end the reading loop's runs one at a time;
  // taken before the device lock.
  std::mutex runLock_;
  bool running_ = false;  // under the device lock
  std::uint32_t buffersBeforeStart_ = 0;  // of the last start, for a reader made after it
  std::vector<CountedRef<CTavroChannel>> channelObjects_;
  CountedRef<CTavroDevice> parent_;
};

}  // namespace tavro
