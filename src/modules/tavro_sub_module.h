#pragma once
// What the five sub-module kinds share: no sub-modules of their own, a channel list fixed by the
// constructor, and a non-owning reference to the device session they belong to (the automation
// layer keeps the session alive while any module made from it exists).
#include "modules/tavro_module.h"

namespace tavro {

class TavroDevice;

class TavroSubModule : public TavroModule {
 public:
  // Always empty: the device's tree is one level deep.
  const NameList& InstalledModules() const override { return moduleNames_; }
  const NameList& Channels() const override { return channelNames_; }

  TavroDevice& device() const { return device_; }

 protected:
  TavroSubModule(TavroDevice& device, NameList channelNames)
      : channelNames_(std::move(channelNames)), device_(device) {}

 private:
  NameList moduleNames_;
  NameList channelNames_;
  TavroDevice& device_;
};

}  // namespace tavro
