#pragma once
// HubSession: a tavro::Device opened on a hub ("tcp://HOST:PORT") rather than on the device: what
// the hub said of the device it serves (identity, modules) stands for the device, and each
// acquisition subscribes to the groups of the channels it names (hub/hub_acquisition.h). Nothing
// is ever sent to the device: what would change it (the speaker volume) is refused.
//
// Keys: those of the directory TAVRO_HUB_KEYS names, for a hub served with keys.
//
// Thread safety: every call may come from any thread; the description does not change.
#include <memory>
#include <optional>
#include <string>

#include <zmq.hpp>

#include "hub/curve_keys.h"
#include "hub/hub_description.h"
#include "sdk/device_impl.h"

namespace tavro::hub {

class HubSession final : public Device::Impl {
 public:
  // Asks the hub what it serves. Raises tavro::Error when it does not answer in 5 s.
  explicit HubSession(const std::string& address);

  std::string Serial() override { return description_.deviceSerial; }
  std::vector<ModuleInfo> Modules() override { return description_.modules; }
  // The hub cannot ask the device either: 0.0, as a fresh session says.
  double SpeakerVolume() override { return 0; }
  void SetSpeakerVolume(double volume) override;
  std::unique_ptr<AcquisitionSource> OpenAcquisition(const ChannelSelection& selection) override;
  std::string hubAddress() const override { return host(); }
  std::string deviceHost() const override { return description_.deviceHost; }

  const HubDescription& description() const { return description_; }
  const std::optional<ConsumerKeys>& keys() const { return keys_; }

 private:
  std::optional<ConsumerKeys> keys_;
  HubDescription description_;
};

}  // namespace tavro::hub
