#pragma once
// Channels: one addressable signal source or sink of a module. A channel's identifier is unique
// within its device and is also the stream identifier under which the device sends its data.
// Identifier space of one device (0 to 6437):
//   headstage slot s (0..9) owns 640*s .. 640*s+639; a 64-channel headstage uses the 64
//   identifiers from 640*s+320; the front-panel analog input block is 6400; the digital ports
//   are 6432..6437; the speaker is 0 and is never streamed.
// Channel kinds are told apart by class: a test for HeadstageChannel accepts both headstage
// kinds. Channels are immutable after construction and may be read from any thread.
#include <cstdint>

namespace tavro {

class TavroDevice;

class TavroChannel {
 public:
  virtual ~TavroChannel();
  virtual std::uint16_t ID() const = 0;

  // The session the channel belongs to; two channels belong to the same device exactly when
  // these references are equal. Not owned: the automation layer keeps the session alive.
  TavroDevice& device() const { return device_; }

 protected:
  explicit TavroChannel(TavroDevice& device) : device_(device) {}
  TavroChannel(const TavroChannel&) = delete;
  TavroChannel& operator=(const TavroChannel&) = delete;

 private:
  TavroDevice& device_;
};

// Any headstage input. Never made on its own; see the two kinds below.
class HeadstageChannel : public TavroChannel {
 public:
  std::uint8_t index() const { return index_; }        // zero-based slot, 0..9
  std::uint16_t position() const { return position_; }  // place inside the slot's identifier block

 protected:
  HeadstageChannel(TavroDevice& device, std::uint8_t index, std::uint16_t position)
      : TavroChannel(device), index_(index), position_(position) {}

 private:
  std::uint8_t index_;
  std::uint16_t position_;
};

// An input of a 64-channel headstage; position 0..63.
class Headstage64Channel final : public HeadstageChannel {
 public:
  Headstage64Channel(TavroDevice& device, std::uint8_t index, std::uint16_t position)
      : HeadstageChannel(device, index, position) {}
  std::uint16_t ID() const override;
};

// An input of a microcontroller headstage; position 0..639.
class HeadstageMCUChannel final : public HeadstageChannel {
 public:
  HeadstageMCUChannel(TavroDevice& device, std::uint8_t index, std::uint16_t position)
      : HeadstageChannel(device, index, position) {}
  std::uint16_t ID() const override;
};

// The 32 front-panel analog inputs, which travel together as one stream.
class PanelAnalogInputChannel final : public TavroChannel {
 public:
  explicit PanelAnalogInputChannel(TavroDevice& device) : TavroChannel(device) {}
  std::uint16_t ID() const override;
  std::uint16_t index() const { return index_; }

 private:
  std::uint16_t index_ = 0;
};

// One port of the front-panel digital input/output block; port 0..5.
class PanelDigitalIOChannel final : public TavroChannel {
 public:
  PanelDigitalIOChannel(TavroDevice& device, std::uint16_t port) : TavroChannel(device), port_(port) {}
  std::uint16_t ID() const override;
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
};

// The audio monitor's speaker output.
class SpeakerChannel final : public TavroChannel {
 public:
  explicit SpeakerChannel(TavroDevice& device) : TavroChannel(device) {}
  std::uint16_t ID() const override;
};

}  // namespace tavro
