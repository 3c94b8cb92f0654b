/*
 * Runs the front-panel analog stream around one flag, running_, which Start and Stop change only
 * after their sends have returned and which blocks rate changes while set. The constructor claims
 * the only channel; routed buffers then collect in the base class's queue. FetchNextBuffer takes
 * the oldest, checks its size and rearranges the payload in place.
 */
#include "streaming/panel_analog_input_acquisition.h"

#include "device/tavro_device.h"
#include "foundation/exceptions.h"
#include "modules/tavro_channel.h"
#include "streaming/data_buffer.h"

namespace tavro {

namespace {
constexpr std::uint8_t kStartDatagram = 0x01;
}

PanelAnalogInputAcquisition::PanelAnalogInputAcquisition(PanelAnalogInputChannel& first)
    : TavroAnalogAcquisition(first) {
  // Qualified because this class's own AddChannel refuses every channel.
  InputStreaming::AddChannel(first);
}

PanelAnalogInputAcquisition::~PanelAnalogInputAcquisition() {
  if (!running_) return;
  try {
    Stop();
  } catch (...) {
    // The device may be gone already; the stream is released all the same.
  }
}

void PanelAnalogInputAcquisition::AddChannel(TavroChannel&) {
  throw MessageError("Only one channel is supported on this device");
}

void PanelAnalogInputAcquisition::ConnectAudioMonitor(TavroChannel&, TavroChannel&) {
  throw MessageError("Audio monitoring is not supported for front panel analog input");
}

void PanelAnalogInputAcquisition::Start() {
  if (channels().empty()) throw MessageError("Channels must be added to acquisition before it can be started");
  if (running_) throw MessageError("The acquisition is already running");
  // Must precede the start command, so that the first datagram of this run is not judged against
  // the previous run's sequence numbers.
  ResetStreams();
  device().SendCommand(ControlCommand::StartPanelAnalogInput);
  device().dataSocket().Send(&kStartDatagram, sizeof kStartDatagram);
  running_ = true;
}

void PanelAnalogInputAcquisition::Stop() {
  if (!running_) throw MessageError("The acquisition is not running");
  device().SendCommand(ControlCommand::StopPanelAnalogInput);
  // Reached only if the command was sent; after a failure the acquisition still counts as running,
  // so Stop can be called again.
  running_ = false;
}

void PanelAnalogInputAcquisition::SetSampleRate(double hertz) {
  if (running_) throw MessageError("Sample rate cannot be updated while acquisition is running");
  PanelAnalogInputRate nearest = PanelAnalogInputRate::Nearest(hertz);
  // Kept even if the device refuses it: the fields follow what was asked last.
  rate_ = nearest;
  // 25000 Hz gives divider 1600, sent as 1599; the largest, 65536, fits 16 bits only as 65535.
  device().SendCommand(ControlCommand::SetPanelAnalogInputDivider, static_cast<std::uint16_t>(rate_.divider - 1));
}

std::unique_ptr<DataBuffer> PanelAnalogInputAcquisition::FetchNextBuffer() {
  std::unique_ptr<DataBuffer> buffer = InputStreaming::FetchNextBuffer();
  std::uint32_t bytes = buffer->DataSize();
  // The bound keeps the copy inside reorderArea_. As 3000 is not a multiple of 64, the largest
  // size that passes is 2944, 46 frames.
  if (bytes > kPanelAnalogInputLargestBuffer || bytes % kPanelAnalogInputFrameBytes != 0) {
    buffer.reset();  // hands its receive back to the session
    throw InternalError("Packet size is invalid for Panel Analog Input");
  }
  ReorderPanelAnalogInputFrames(buffer->request().Payload(), bytes, reorderArea_);
  return buffer;
}

}  // namespace tavro
