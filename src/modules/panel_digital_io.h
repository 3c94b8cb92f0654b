#pragma once
// The front-panel digital input/output block: six ports, "port1" .. "port6".
#include "modules/tavro_sub_module.h"

namespace tavro {

class PanelDigitalIO final : public TavroSubModule {
 public:
  explicit PanelDigitalIO(TavroDevice& device);

  std::unique_ptr<TavroModule> OpenModule(const wchar_t* name) override;
  std::unique_ptr<TavroChannel> OpenChannel(const wchar_t* name) override;
  std::wstring SerialNumber() const override { return {}; }
};

}  // namespace tavro
