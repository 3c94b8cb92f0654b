#pragma once
// What the two streaming classes share: the internal streaming process they own, the channel
// objects it streams (first channel first, then in the order AddChannel succeeded) and the
// device object, and the members of ITavroInputStreaming that both implement alike.
//
// Destruction order: the internal process first (it stops a running stream and gives back its
// stream identifiers, relying on its channels and session), then the channel objects in list
// order, then the device object.
#include <vector>

#include "automation/automation_object.h"
#include "automation/counted_ref.h"
#include "automation/ctavro_channel.h"
#include "automation/ctavro_device.h"
#include "automation/owned.h"
#include "tavroapi_h.h"

namespace tavro {

template <class Interface, class Inner>
class StreamingObject : public AutomationObject<Interface> {
 public:
  // Binding: takes ownership of `inner`, holds the first channel's object and its device
  // object. Done once, under the device lock.
  void Bind(Owned<Inner> inner, CTavroChannel* firstChannel, CTavroDevice* device) {
    channelObjects_.reserve(1);
    inner_ = std::move(inner);
    channelObjects_.emplace_back(firstChannel);
    parent_ = CountedRef<CTavroDevice>(device);
  }

  HRESULT STDMETHODCALLTYPE get_BuffersAcquired(ULONG* pVal) override {
    if (!pVal) return E_POINTER;
    if (!inner_) return E_UNEXPECTED;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FetchNextBuffer(ITavroDataBuffer** pBuf) override {
    if (!pBuf) return E_POINTER;
    *pBuf = nullptr;
    if (!inner_) return E_UNEXPECTED;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE WaitForData(ULONG, ULONG* pnBuf) override {
    if (!pnBuf) return E_POINTER;
    *pnBuf = 0;
    if (!inner_) return E_UNEXPECTED;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    if (!inner_) return E_UNEXPECTED;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    if (!inner_) return E_UNEXPECTED;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_PacketsLost(ULONG64* pVal) override {
    if (!pVal) return E_POINTER;
    if (!inner_) return E_UNEXPECTED;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_PacketsLost(ULONG64) override {
    if (!inner_) return E_UNEXPECTED;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddChannel(ITavroChannel* channel) override {
    if (!inner_) return E_UNEXPECTED;
    CTavroChannel* ours = CTavroChannel::FromInterface(channel);
    if (!ours || !ours->inner()) return E_FAIL;
    return E_NOTIMPL;
  }

 protected:
  StreamingObject() = default;
  ~StreamingObject() override {
    inner_.Reset();
    for (CountedRef<CTavroChannel>& channel : channelObjects_) channel.Reset();
    parent_.Reset();
  }

  Owned<Inner> inner_;
  std::vector<CountedRef<CTavroChannel>> channelObjects_;
  CountedRef<CTavroDevice> parent_;
};

}  // namespace tavro
