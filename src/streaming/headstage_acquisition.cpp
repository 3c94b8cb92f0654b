#include "streaming/headstage_acquisition.h"

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "modules/tavro_channel.h"

namespace tavro {

namespace {
constexpr std::uint8_t kStartDatagram = 0x03;
}

TavroHeadstageAcquisition::TavroHeadstageAcquisition(HeadstageChannel& first) : TavroAnalogAcquisition(first) {
  channelSet_.Add(first.ID());
  InputStreaming::AddChannel(first);
}

TavroHeadstageAcquisition::~TavroHeadstageAcquisition() {
  if (!running_) return;
  try {
    Stop();
  } catch (...) {
    // The device may be gone already; the streams are released all the same.
  }
  // Even when S failed: an acquisition that is gone holds the device's headstages no longer.
  if (device().runningHeadstageAcquisition() == this) device().SetRunningHeadstageAcquisition(nullptr);
}

void TavroHeadstageAcquisition::AddChannel(TavroChannel& channel) {
  if (&channel.device() != &device()) {
    throw MessageError("Channels within an analog acquisition must belong to the same device");
  }
  if (dynamic_cast<HeadstageChannel*>(&channel) == nullptr) {
    throw MessageError("Channels of Headstage type are supported only");
  }
  if (running_) throw MessageError("Channels can not be added to an acquisition that is running");
  // Keyed by identifier: a second object opened for the same channel is the same channel.
  if (channelSet_.Contains(channel.ID())) {
    throw MessageError("This channel has already been added to the acquisition");
  }
  InputStreaming::AddChannel(channel);
  channelSet_.Add(channel.ID());
}

void TavroHeadstageAcquisition::Start() {
  if (channels().empty()) throw MessageError("Channels must be added to acquisition before it can be started");
  if (running_) throw MessageError("The acquisition is already running");
  // The device runs one headstage channel set: this one's G would take the running
  // acquisition's channels away from it, and this one's S would stop both.
  if (device().runningHeadstageAcquisition() != nullptr) throw MessageError(kOtherHeadstageAcquisitionRuns);
  ResetStreams();
  device().SendChannelSet(channelSet_.bytes());
  device().SendCommand(ControlCommand::StartHeadstageAcquisition);
  device().dataSocket().Send(&kStartDatagram, sizeof kStartDatagram);
  running_ = true;
  device().SetRunningHeadstageAcquisition(this);
}

void TavroHeadstageAcquisition::Stop() {
  if (!running_) throw MessageError("The acquisition is not running");
  device().SendCommand(ControlCommand::StopHeadstageAcquisition);
  running_ = false;
  device().SetRunningHeadstageAcquisition(nullptr);
}

void TavroHeadstageAcquisition::ConnectAudioMonitor(TavroChannel& source, TavroChannel& destination) {
  if (&source.device() != &device() || &destination.device() != &device()) {
    throw MessageError("Source and destination channels must belong to the same device");
  }
  if (dynamic_cast<HeadstageChannel*>(&source) == nullptr) {
    throw MessageError("Source channel must be a Headstage channel");
  }
  if (dynamic_cast<SpeakerChannel*>(&destination) == nullptr) {
    throw MessageError("Destination channel must be an audio monitor channel");
  }
  if (!channelSet_.Contains(source.ID())) throw MessageError("Source channel does not belong to this acquisition");
  // There is one audio monitor output: the destination is checked but not sent. The device
  // addresses the heard channel by its position in the set, in ascending identifier order.
  device().SendCommand(ControlCommand::SetAudioMonitorSource, channelSet_.CountBelow(source.ID()));
}

}  // namespace tavro
