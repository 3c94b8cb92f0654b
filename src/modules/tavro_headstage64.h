#pragma once
// A 64-channel headstage in one of the device's ten slots. Channels "ai1" .. "ai64"; their
// identifiers lie 320 into the slot's block, in the order of Headstage64PositionMap.
#include <cstdint>

#include "modules/tavro_sub_module.h"

namespace tavro {

class TavroHeadstage64 final : public TavroSubModule {
 public:
  // index: zero-based slot 0..9; serial: the headstage's factory serial number.
  TavroHeadstage64(TavroDevice& device, std::uint8_t index, std::uint16_t serial);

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
