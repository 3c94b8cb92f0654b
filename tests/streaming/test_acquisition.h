#pragma once
// A minimal streaming object for tests and benchmarks: it starts the headstage streams of its
// channels the way a headstage acquisition does (channel set, start command, start byte).
#include <cstdint>
#include <vector>

#include "device/control_commands.h"
#include "device/tavro_device.h"
#include "modules/tavro_channel.h"
#include "streaming/input_streaming.h"

namespace tavrotest {

// Starts the headstage streams of its channels, plus `alsoSent`: streams the device sends that no
// streaming object claims.
class TestAcquisition final : public tavro::InputStreaming {
 public:
  explicit TestAcquisition(tavro::TavroChannel& first) : InputStreaming(first) { InputStreaming::AddChannel(first); }
  ~TestAcquisition() override {
    if (running_) {
      try {
        Stop();
      } catch (...) {
      }
    }
  }

  void Start() override {
    ResetStreams();
    tavro::ChannelSet set{};
    for (tavro::TavroChannel* c : channels()) set[c->ID() / 8] |= static_cast<std::uint8_t>(1u << (c->ID() % 8));
    for (std::uint16_t id : alsoSent) set[id / 8] |= static_cast<std::uint8_t>(1u << (id % 8));
    device().SendChannelSet(set);
    device().SendCommand(tavro::ControlCommand::StartHeadstageAcquisition);
    const std::uint8_t start = 0x03;
    device().dataSocket().Send(&start, 1);
    running_ = true;
  }
  void Stop() override {
    running_ = false;
    device().SendCommand(tavro::ControlCommand::StopHeadstageAcquisition);
  }
  double SampleRate() const override { return 25000.0; }
  std::uint32_t SampleRateNum() const override { return 25000; }
  std::uint32_t SampleRateDen() const override { return 1; }
  void SetSampleRate(double) override {}

  std::vector<std::uint16_t> alsoSent;

 private:
  bool running_ = false;
};

}  // namespace tavrotest
