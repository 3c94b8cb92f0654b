/*
 * Wraps an internal channel for automation clients and recognises the component's own channel
 * objects from a bare interface pointer. The constructor records the virtual table that
 * FromInterface later compares with before it downcasts. Bind supplies the internal channel and
 * the device reference, and until then get_ID fails with E_UNEXPECTED.
 */
#include "automation/ctavro_channel.h"

#include <atomic>

#include "automation/ctavro_device.h"
#include "modules/tavro_channel.h"

namespace tavro {
namespace {

// The virtual table of our channel objects' ITavroChannel, noted by the first one made.
std::atomic<const void*> channelVtable{nullptr};

const void* VtableOf(ITavroChannel* channel) { return *reinterpret_cast<const void* const*>(channel); }

}  // namespace

CTavroChannel::CTavroChannel() { channelVtable.store(VtableOf(this)); }

CTavroChannel::~CTavroChannel() {
  // The internal channel goes first, while the device is still referenced; implicit destruction
  // would run in reverse declaration order and drop the device first.
  inner_.Reset();
  parent_.Reset();
}

CTavroChannel* CTavroChannel::FromInterface(ITavroChannel* channel) noexcept {
  const void* ours = channelVtable.load();
  // While no channel object has been made there is no table to match, so every pointer is refused.
  if (!channel || !ours || VtableOf(channel) != ours) return nullptr;
  return static_cast<CTavroChannel*>(channel);
}

void CTavroChannel::Bind(Owned<TavroChannel> inner, CTavroDevice* device) {
  inner_ = std::move(inner);
  parent_ = CountedRef<CTavroDevice>(device);
}

HRESULT CTavroChannel::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITavroChannel || riid == IID_IDispatch)
    return Answer(static_cast<ITavroChannel*>(this), object);
  if (riid == IID_ISupportErrorInfo) return Answer(static_cast<ISupportErrorInfo*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CTavroChannel::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_ITavroChannel ? S_OK : S_FALSE;
}

// Only the low 16 bits are returned: an internal ID of 0x12345 would come back as 0x2345.
HRESULT CTavroChannel::get_ID(USHORT* pVal) {
  if (!pVal) return E_POINTER;
  if (!inner_) return E_UNEXPECTED;
  *pVal = static_cast<USHORT>(inner_->ID() & 0xFFFF);
  return S_OK;
}

}  // namespace tavro
