/*
 * Derives each channel's identifier from its place on the device by plain addition, so identifiers
 * stay inside their blocks only while slot, position and port keep to their ranges.
 */
#include "modules/tavro_channel.h"

#include "modules/channel_identifiers.h"

namespace tavro {

TavroChannel::~TavroChannel() = default;

std::uint16_t Headstage64Channel::ID() const {
  // Slot 2, position 5 gives 2 * 640 + 320 + 5 = 1605.
  return static_cast<std::uint16_t>(index() * kIdentifiersPerHeadstageSlot + kHeadstage64Offset + position());
}

std::uint16_t HeadstageMCUChannel::ID() const {
  return static_cast<std::uint16_t>(index() * kIdentifiersPerHeadstageSlot + position());
}

std::uint16_t PanelAnalogInputChannel::ID() const {
  return static_cast<std::uint16_t>(kPanelAnalogInputIdentifier + index_);
}

std::uint16_t PanelDigitalIOChannel::ID() const {
  return static_cast<std::uint16_t>(kPanelDigitalIOFirstIdentifier + port_);
}

std::uint16_t SpeakerChannel::ID() const { return kSpeakerIdentifier; }

}  // namespace tavro
