#pragma once
// The audio monitor speaker: one channel, "ao1", and the volume. The speaker object is only a
// handle: the volume command and the remembered volume belong to the device session, so every
// speaker module of one device shares them. Callers hold the session lock.
#include "modules/tavro_sub_module.h"

namespace tavro {

class TavroSpeaker final : public TavroSubModule {
 public:
  explicit TavroSpeaker(TavroDevice& device);

  std::unique_ptr<TavroModule> OpenModule(const wchar_t* name) override;
  std::unique_ptr<TavroChannel> OpenChannel(const wchar_t* name) override;
  std::wstring SerialNumber() const override { return {}; }

  // The volume last set on the device, 0.0 .. 1.0; 0.0 for a fresh session. No device traffic.
  double Volume() const;
  // Sends the volume to the device; see TavroDevice::SetSpeakerVolume.
  void SetVolume(double volume);
};

}  // namespace tavro
