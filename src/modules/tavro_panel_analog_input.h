#pragma once
// The front-panel analog input block. Its one channel, "ai1-ai32", stands for all 32 inputs,
// which travel together in one stream.
#include "modules/tavro_sub_module.h"

namespace tavro {

class TavroPanelAnalogInput final : public TavroSubModule {
 public:
  explicit TavroPanelAnalogInput(TavroDevice& device);

  std::unique_ptr<TavroModule> OpenModule(const wchar_t* name) override;
  std::unique_ptr<TavroChannel> OpenChannel(const wchar_t* name) override;
  std::wstring SerialNumber() const override { return {}; }
};

}  // namespace tavro
