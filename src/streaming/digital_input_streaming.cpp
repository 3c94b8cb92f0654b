/*
 * Claims the streams of chosen ports while idle, then switches the device's digital input on and
 * off. The flags in portAdded_ let a port join only once. Start and Stop must alternate, and
 * running_ changes only after their sends have succeeded.
 */
#include "streaming/digital_input_streaming.h"

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "modules/tavro_channel.h"

namespace tavro {

namespace {
constexpr std::uint8_t kStartDatagram = 0x05;
}

DigitalInputStreamingPanelDIO::DigitalInputStreamingPanelDIO(PanelDigitalIOChannel& first) : InputStreaming(first) {
  portAdded_[first.port()] = true;
  // The base version is named because this class's own AddChannel would refuse the port just
  // flagged.
  InputStreaming::AddChannel(first);
}

DigitalInputStreamingPanelDIO::~DigitalInputStreamingPanelDIO() {
  if (!running_) return;
  try {
    Stop();
  } catch (...) {
    // The device may be gone already; the streams are released all the same.
  }
}

void DigitalInputStreamingPanelDIO::AddChannel(TavroChannel& channel) {
  if (&channel.device() != &device()) {
    throw MessageError("Channels within a digital input streaming must belong to the same device");
  }
  auto* port = dynamic_cast<PanelDigitalIOChannel*>(&channel);
  if (port == nullptr) throw MessageError("Channels of PanelDigitalIO are supported only");
  if (running_) throw MessageError("Channels can not be added to a streaming that is running");
  if (portAdded_[port->port()]) throw MessageError("This channel has already been added to the streaming");
  InputStreaming::AddChannel(channel);
  // Set only after the base call succeeds, so a port whose claim raised can be tried again.
  portAdded_[port->port()] = true;
}

void DigitalInputStreamingPanelDIO::Start() {
  if (channels().empty()) throw MessageError("Channels must be added to streaming before it can be started");
  if (running_) throw MessageError("The streaming is already running");
  ResetStreams();
  device().SendCommand(ControlCommand::StartPanelDigitalInput);
  device().dataSocket().Send(&kStartDatagram, sizeof kStartDatagram);
  running_ = true;
}

void DigitalInputStreamingPanelDIO::Stop() {
  if (!running_) throw MessageError("The streaming is not running");
  device().SendCommand(ControlCommand::StopPanelDigitalInput);
  // If the command raises, running_ stays true: Stop may be called again, and the destructor still
  // tries.
  running_ = false;
}

}  // namespace tavro
