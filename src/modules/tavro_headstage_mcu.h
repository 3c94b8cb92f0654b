#pragma once
// A microcontroller headstage in one of the device's ten slots. Channels "ai1" .. "ai640", which
// take the slot's whole identifier block in order.
#include <cstdint>

#include "modules/tavro_sub_module.h"

namespace tavro {

class TavroHeadstageMCU final : public TavroSubModule {
 public:
  // index: zero-based slot 0..9; serial: the headstage's factory serial number.
  TavroHeadstageMCU(TavroDevice& device, std::uint8_t index, std::uint16_t serial);

  std::unique_ptr<TavroModule> OpenModule(const wchar_t* name) override;
  std::unique_ptr<TavroChannel> OpenChannel(const wchar_t* name) override;
  std::wstring SerialNumber() const override;

  std::uint8_t index() const { return index_; }
  std::uint16_t serial() const { return serial_; }

 private:
  std::uint8_t index_;
  std::uint16_t serial_;
};

}  // namespace tavro
