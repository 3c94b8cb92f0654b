#pragma once
// What the two streaming classes share: the internal streaming process they own, the channel
// objects it streams (first channel first, then in the order AddChannel succeeded) and the
// device object, and the members of ITavroInputStreaming that both implement alike.
//
// Destruction order: the internal process first, under the device lock (it may send a stop
// command and changes the session's stream table, which the router of another thread reads),
// then, without the lock, the channel objects in list order, then the device object.
#include <vector>

#include "automation/automation_object.h"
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
class StreamingObject : public AutomationObject<Interface> {
 public:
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

  HRESULT STDMETHODCALLTYPE Start() override {
    if (!inner_) return E_UNEXPECTED;
    return Locked([](InputStreaming& streaming) {
      streaming.Start();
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
      return S_OK;
    });
  }

 protected:
  explicit StreamingObject(const ErrorIdentity& errors) : errors_(errors) {}
  ~StreamingObject() override {
    if (inner_) {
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

  const ErrorIdentity& errors_;
  Owned<InputStreaming> inner_;
  std::vector<CountedRef<CTavroChannel>> channelObjects_;
  CountedRef<CTavroDevice> parent_;
};

}  // namespace tavro
