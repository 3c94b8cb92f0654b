#include <cmath>

#include "device/tavro_device.h"
#include "foundation/exceptions.h"

namespace tavro {

void TavroDevice::SetSpeakerVolume(double volume) {
  // Written so that a NaN, which fails every comparison, is refused too.
  if (!(volume >= 0.0 && volume <= 1.0)) throw MessageError("Invalid speaker volume (must be between 0.0 and 1.0)");
  auto level = static_cast<std::uint8_t>(std::floor(volume * 100 + 0.5));
  const std::uint8_t request[2] = {static_cast<std::uint8_t>(ControlCommand::SetSpeakerLevel), level};
  ControlExchange(request, sizeof request, nullptr);
  speakerVolume_ = level * 0.01;
}

}  // namespace tavro
