#pragma once
// The device's control commands. A request is the one-letter code followed by a payload whose
// length the code fixes (no length field, no terminator); multi-byte values are little-endian.
// Every request is answered by one reply: a status character ('2' success, '4' or '5' failure),
// one byte nobody examines, a text ending in NUL and, for the two queries (V, Z), a 2-byte
// little-endian payload length followed by the payload.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavro {

// The device's port for the control connection, the data datagrams and discovery probes.
constexpr std::uint16_t kDevicePort = 49576;

enum class ControlCommand : std::uint8_t {
  LoadChannelSet = 'G',              // 800 bytes: the headstage channel set
  StartPanelAnalogInput = 'P',
  StopPanelAnalogInput = 'Q',
  StartHeadstageAcquisition = 'R',
  StopHeadstageAcquisition = 'S',
  StartPanelDigitalInput = 'T',
  StopPanelDigitalInput = 'U',
  GetHeadstageInfo = 'V',            // reply payload: 70 bytes, ten 7-byte headstage records
  SetSpeakerLevel = 'W',             // 1 byte: volume in percent, 0..100
  SetAudioMonitorSource = 'X',       // 2 bytes: ordinal of the heard channel in the channel set
  SetPanelAnalogInputDivider = 'Y',  // 2 bytes: the panel clock divider minus 1
  GetDeviceIdentity = 'Z',           // reply payload: 6 bytes, serial and protocol version
};

// The command's name ("LoadChannelSet" for G ...), or null for a code that is not a command.
const char* ControlCommandName(std::uint8_t code);

// How many bytes follow the code in a request of this command.
std::size_t RequestPayloadLength(ControlCommand command);

// The headstage channel set that G loads: bit k (byte k / 8, bit k % 8, least significant bit
// first) stands for channel identifier k, identifiers 0 to 6399.
constexpr std::size_t kChannelSetBytes = 800;
using ChannelSet = std::array<std::uint8_t, kChannelSetBytes>;

constexpr std::size_t kIdentityPayloadBytes = 6;
constexpr std::size_t kInventoryPayloadBytes = 70;

}  // namespace tavro
