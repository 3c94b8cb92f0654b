#pragma once
// The layout of a device's channel identifier space, shared by the channel classes and by the
// streaming side that sizes its tables by it.
#include <cstdint>

namespace tavro {

constexpr std::uint16_t kHeadstageSlots = 10;
constexpr std::uint16_t kIdentifiersPerHeadstageSlot = 640;
constexpr std::uint16_t kHeadstage64Offset = 320;  // where a 64-channel headstage's block starts in its slot
constexpr std::uint16_t kHeadstage64Channels = 64;
constexpr std::uint16_t kHeadstageMCUChannels = 640;
constexpr std::uint16_t kPanelAnalogInputIdentifier = 6400;
constexpr std::uint16_t kPanelAnalogInputs = 32;  // inputs carried together in the one stream 6400
constexpr std::uint16_t kPanelDigitalIOFirstIdentifier = 6432;
constexpr std::uint16_t kPanelDigitalIOPorts = 6;
constexpr std::uint16_t kSpeakerIdentifier = 0;
// Identifiers 0..6437: the size of a session's stream table.
constexpr std::uint16_t kChannelIdentifierCount = kPanelDigitalIOFirstIdentifier + kPanelDigitalIOPorts;

}  // namespace tavro
