/*
 * Two stateless lookups over the command codes: one maps a raw byte to a printable name, the other
 * gives the number of payload bytes a request carries.
 */
#include "device/control_commands.h"

namespace tavro {

const char* ControlCommandName(std::uint8_t code) {
  // The enum's underlying type is fixed, so casting any byte is well defined; an unmatched one
  // such as 'A' leaves the switch for the null return.
  switch (static_cast<ControlCommand>(code)) {
    case ControlCommand::LoadChannelSet: return "LoadChannelSet";
    case ControlCommand::StartPanelAnalogInput: return "StartPanelAnalogInput";
    case ControlCommand::StopPanelAnalogInput: return "StopPanelAnalogInput";
    case ControlCommand::StartHeadstageAcquisition: return "StartHeadstageAcquisition";
    case ControlCommand::StopHeadstageAcquisition: return "StopHeadstageAcquisition";
    case ControlCommand::StartPanelDigitalInput: return "StartPanelDigitalInput";
    case ControlCommand::StopPanelDigitalInput: return "StopPanelDigitalInput";
    case ControlCommand::GetHeadstageInfo: return "GetHeadstageInfo";
    case ControlCommand::SetSpeakerLevel: return "SetSpeakerLevel";
    case ControlCommand::SetAudioMonitorSource: return "SetAudioMonitorSource";
    case ControlCommand::SetPanelAnalogInputDivider: return "SetPanelAnalogInputDivider";
    case ControlCommand::GetDeviceIdentity: return "GetDeviceIdentity";
  }
  return nullptr;
}

std::size_t RequestPayloadLength(ControlCommand command) {
  switch (command) {
    // Lengths exclude the code byte, so a whole G request is 1 + 800 = 801 bytes.
    case ControlCommand::LoadChannelSet: return kChannelSetBytes;
    case ControlCommand::SetSpeakerLevel: return 1;
    case ControlCommand::SetAudioMonitorSource:
    case ControlCommand::SetPanelAnalogInputDivider: return 2;
    // A command added to the enum without a case here also gets 0.
    default: return 0;
  }
}

}  // namespace tavro
