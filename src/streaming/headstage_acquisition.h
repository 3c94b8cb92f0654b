#pragma once
// TavroHeadstageAcquisition: records a chosen set of headstage inputs of one device, of either
// headstage kind mixed freely, at the headstages' fixed 25 kHz. The device learns the set as the
// 800-byte channel set (G) at every start, followed by R and the start datagram 0x03; S stops it.
// Channels are only ever added, and only while idle; their streams stay claimed until the
// acquisition is destroyed. The device runs one headstage channel set at a time, so one headstage
// acquisition of a session runs at a time: Start refuses while another runs
// (kOtherHeadstageAcquisitionRuns).
//
// REQUIRES: the caller holds the session lock around every operation but the reading ones
// (InputStreaming: WaitForData, BuffersAcquired, FetchNextBuffer), and keeps
// every added channel alive until after the acquisition is destroyed.
#include "streaming/headstage_acquisition_channel_set.h"
#include "streaming/tavro_analog_acquisition.h"

namespace tavro {

class HeadstageChannel;

inline constexpr const char* kOtherHeadstageAcquisitionRuns =
    "Another headstage acquisition of this device is already running";

class TavroHeadstageAcquisition : public TavroAnalogAcquisition {
 public:
  // Claims the first channel's stream; raises what the claim raises.
  explicit TavroHeadstageAcquisition(HeadstageChannel& first);
  // Stops a running acquisition (sending S, ignoring any failure), then releases the streams.
  ~TavroHeadstageAcquisition() override;

  void AddChannel(TavroChannel& channel) override;
  void Start() override;
  void Stop() override;

  double SampleRate() const override { return 25000.0; }
  std::uint32_t SampleRateNum() const override { return 25000; }
  std::uint32_t SampleRateDen() const override { return 1; }
  // The headstages run at one fixed rate: any value is accepted and changes nothing.
  void SetSampleRate(double) override {}

  void ConnectAudioMonitor(TavroChannel& source, TavroChannel& destination) override;

 private:
  HeadstageChannelSet channelSet_;
  bool running_ = false;
};

}  // namespace tavro
