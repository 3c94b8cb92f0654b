#pragma once
// CTavroChannel: one channel of a device, owning its internal channel and holding the device
// object. Channel objects never change once bound, so ID takes no lock.
#include "automation/automation_object.h"
#include "automation/counted_ref.h"
#include "automation/owned.h"
#include "tavroapi_h.h"

namespace tavro {

class CTavroDevice;
class TavroChannel;

class CTavroChannel final : public AutomationObject<ITavroChannel> {
 public:
  CTavroChannel();
  ~CTavroChannel() override;

  // The channel object behind `channel` if it is one of this component's, else null (also for
  // null). The check compares virtual tables, so a foreign implementation of ITavroChannel is
  // never mistaken for one of ours.
  static CTavroChannel* FromInterface(ITavroChannel* channel) noexcept;

  // Binding: takes ownership of `inner` and holds `device`. Done once, under the device lock.
  void Bind(Owned<TavroChannel> inner, CTavroDevice* device);
  // The internal channel; null for an unbound object made by the class factory.
  TavroChannel* inner() const noexcept { return inner_.get(); }
  CTavroDevice* device() const noexcept { return parent_.get(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT STDMETHODCALLTYPE get_ID(USHORT* pVal) override;

 private:
  Owned<TavroChannel> inner_;
  CountedRef<CTavroDevice> parent_;
};

}  // namespace tavro
