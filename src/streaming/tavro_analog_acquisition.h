#pragma once
// An analog acquisition: a streaming process whose channels can be heard on the device's audio
// monitor. The headstage acquisition routes one of its channels there; the front-panel analog
// input acquisition refuses.
#include "streaming/input_streaming.h"

namespace tavro {

class TavroChannel;

class TavroAnalogAcquisition : public InputStreaming {
 public:
  using InputStreaming::InputStreaming;

  // Routes `source`, one of this acquisition's channels, to the audio monitor `destination`.
  virtual void ConnectAudioMonitor(TavroChannel& source, TavroChannel& destination) = 0;
};

}  // namespace tavro
