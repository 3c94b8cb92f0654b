#pragma once
// PanelAnalogInputAcquisition: the 32 front-panel analog inputs, which the device sends together
// as one stream (the single channel "ai1-ai32", identifier 6400). P with the start datagram 0x01
// starts it and Q stops it; the rate is the 40 MHz panel clock over a divider sent with Y. Each
// fetched buffer is put into input order before the client sees it.
//
// REQUIRES: the caller holds the session lock around every operation but the reading ones
// (InputStreaming: WaitForData, BuffersAcquired, FetchNextBuffer), and keeps
// the channel alive until after the acquisition is destroyed.
#include <array>

#include "streaming/panel_analog_input_acquisition_frames.h"
#include "streaming/panel_analog_input_acquisition_rate.h"
#include "streaming/tavro_analog_acquisition.h"

namespace tavro {

class PanelAnalogInputChannel;

class PanelAnalogInputAcquisition : public TavroAnalogAcquisition {
 public:
  // Claims stream 6400; raises what the claim raises. The device's divider is left as it is
  // until the client sets a rate.
  explicit PanelAnalogInputAcquisition(PanelAnalogInputChannel& first);
  // Stops a running acquisition (sending Q, ignoring any failure), then releases the stream.
  ~PanelAnalogInputAcquisition() override;

  // The block has one channel only: always refused.
  void AddChannel(TavroChannel& channel) override;
  void Start() override;
  void Stop() override;
  // The oldest buffer, in input order: in each 64-byte frame, sample j is input j + 1. A buffer
  // that is not whole frames is handed back to the session and raises InternalError.
  std::unique_ptr<DataBuffer> FetchNextBuffer() override;

  double SampleRate() const override { return rate_.hertz; }
  std::uint32_t SampleRateNum() const override { return rate_.numerator; }
  std::uint32_t SampleRateDen() const override { return rate_.denominator; }
  // Only while idle. Takes the divider nearest to `hertz` within 543 to 65536 and sends it; a
  // rate that is not a finite number above zero is refused before anything changes.
  void SetSampleRate(double hertz) override;

  // Always refused: the front-panel inputs cannot be heard.
  void ConnectAudioMonitor(TavroChannel& source, TavroChannel& destination) override;

 private:
  bool running_ = false;
  std::array<std::uint8_t, kPanelAnalogInputLargestBuffer> reorderArea_{};
  PanelAnalogInputRate rate_;
};

}  // namespace tavro
