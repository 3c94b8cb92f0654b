#pragma once
// DigitalInputStreamingPanelDIO: one or more of the six front-panel digital ports of one device.
// T with the start datagram 0x05 starts the device's digital input stream and U stops it; the
// device is not told which ports were chosen, they only decide which streams this object claims
// and so receives. The rate is fixed at 25 kHz.
//
// REQUIRES: the caller holds the session lock around every operation but the reading ones
// (InputStreaming: WaitForData, BuffersAcquired, FetchNextBuffer), and keeps
// every added channel alive until after the streaming is destroyed.
#include <array>

#include "streaming/input_streaming.h"

namespace tavro {

class PanelDigitalIOChannel;

class DigitalInputStreamingPanelDIO : public InputStreaming {
 public:
  // Claims the first port's stream; raises what the claim raises.
  explicit DigitalInputStreamingPanelDIO(PanelDigitalIOChannel& first);
  // Stops a running streaming (sending U, ignoring any failure), then releases the streams.
  ~DigitalInputStreamingPanelDIO() override;

  void AddChannel(TavroChannel& channel) override;
  void Start() override;
  void Stop() override;

  double SampleRate() const override { return 25000.0; }
  std::uint32_t SampleRateNum() const override { return 25000; }
  std::uint32_t SampleRateDen() const override { return 1; }
  // The ports are sampled at one fixed rate: any value is accepted and changes nothing.
  void SetSampleRate(double) override {}

 private:
  bool running_ = false;
  std::array<bool, 6> portAdded_{};
};

}  // namespace tavro
