#pragma once
// What the two streaming classes share: the internal streaming process they own, the channel
// objects it streams (first channel first, then in the order AddChannel succeeded) and the
// device object, the members of ITavroInputStreaming that both implement alike, and
// ITavroBlockReading, served beside the default interface through the same IDispatch
// (block_reading_dispatch.h).
//
// Destruction order: the internal process first, under the device lock (it may send a stop
// command and changes the session's stream table, which the router of another thread reads),
// then, without the lock, the channel objects in list order, then the device object.
#include <memory>
#include <vector>

#include "automation/automation_object.h"
#include "automation/block_arrays.h"
#include "automation/block_columns.h"
#include "automation/block_reader.h"
#include "automation/block_reading_dispatch.h"
#include "automation/bstr_array.h"
#include "automation/counted_ref.h"
#include "automation/ctavro_channel.h"
#include "automation/ctavro_data_buffer.h"
#include "automation/ctavro_device.h"
#include "automation/error_reporting.h"
#include "automation/owned.h"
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
    return Locked([&](InputStreaming& streaming) {
      const std::uint32_t stale = BuffersBeforeStart(streaming);
      streaming.Start();
      buffersBeforeStart_ = stale;
      if (blockReader_) blockReader_->Restart(stale);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Stop() override {
    if (!inner_) return E_UNEXPECTED;
    return Locked([](InputStreaming& streaming) {
      streaming.Stop();
      return S_OK;
    });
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
      if (blockReader_) blockReader_->Restart(0);  // a new column
      return S_OK;
    });
  }

  // ITavroBlockReading. The columns are the channels in the order added (the front-panel analog
  // input channel gives 32); errors name ITavroBlockReading.

  HRESULT STDMETHODCALLTYPE ReadBlock(ULONG rows, ULONG milliseconds, VARIANT* pBlock) override {
    if (!pBlock) return E_POINTER;
    VariantInit(pBlock);
    if (!inner_) return E_UNEXPECTED;
    Block block;
    HRESULT hr = Translated(blockErrors_, [&]() -> HRESULT {
      BlockReader* reader;
      {
        CriticalSection::Guard guard(parent_->lock());
        if (!blockReader_) blockReader_ = std::make_unique<BlockReader>(*inner_, buffersBeforeStart_);
        reader = blockReader_.get();  // kept until the object goes
      }
      block = reader->Read(rows, milliseconds);
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    return MakeMatrix(blockSampleType_, block.rows, block.columns, block.samples.data(), pBlock);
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
    *pVal = blockReader_ ? blockReader_->firstTimestamp() : 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_BlockLostDatagrams(ULONG64* pVal) override {
    if (!pVal) return E_POINTER;
    if (!inner_) return E_UNEXPECTED;
    CriticalSection::Guard guard(parent_->lock());
    *pVal = blockReader_ ? blockReader_->lostDatagrams() : 0;
    return S_OK;
  }

  // An n x 3 array of VT_I4: stream ID, first row within the last block, rows.
  HRESULT STDMETHODCALLTYPE get_BlockFilledRanges(VARIANT* pVal) override {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    if (!inner_) return E_UNEXPECTED;
    std::vector<std::int32_t> table;
    HRESULT hr = LockedForBlocks([&](InputStreaming&) {
      const std::vector<BlockFilledRange> none;
      const std::vector<BlockFilledRange>& ranges = blockReader_ ? blockReader_->lastFilled() : none;
      for (const BlockFilledRange& range : ranges) {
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
      CriticalSection::Guard guard(parent_->lock());
      blockReader_.reset();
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

  const ErrorIdentity& errors_;
  const ErrorIdentity blockErrors_;
  const VARTYPE blockSampleType_;
  Owned<InputStreaming> inner_;
  // Made by the first ReadBlock and kept, under the device lock, until the object goes; a
  // ReadBlock waiting without the lock may still use it.
  std::unique_ptr<BlockReader> blockReader_;
  std::uint32_t buffersBeforeStart_ = 0;  // of the last start, for a reader made after it
  std::vector<CountedRef<CTavroChannel>> channelObjects_;
  CountedRef<CTavroDevice> parent_;
};

}  // namespace tavro
