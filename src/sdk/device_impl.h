#pragma once
// Device::Impl: what a tavro::Device handle shares with its copies, its acquisitions and their
// buffers: an open session, with a device (sdk/device_session.h) or with a hub that serves one.
// What differs between them stays behind this class and AcquisitionSource
// (sdk/acquisition_source.h); everything above them (acquisitions, their reading loop, blocks,
// errors, the bindings) is written once.
//
// Thread safety: every call may come from any thread; each takes what lock it needs.
#include <memory>
#include <string>
#include <vector>

#include "tavro/channel_names.h"
#include "tavro/device.h"

namespace tavro {

class AcquisitionSource;

class Device::Impl : public std::enable_shared_from_this<Device::Impl> {
 public:
  virtual ~Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The host as it was given to Open.
  const std::string& host() const { return host_; }
  virtual std::string Serial() = 0;
  virtual std::vector<ModuleInfo> Modules() = 0;
  virtual double SpeakerVolume() = 0;
  virtual void SetSpeakerVolume(double volume) = 0;
  // The channels of `selection`, opened for one idle acquisition. Raises tavro::Error with the
  // refusal, naming the channel or module it concerns.
  virtual std::unique_ptr<AcquisitionSource> OpenAcquisition(const ChannelSelection& selection) = 0;
  // Opened through a hub: its address; empty for a device opened itself.
  virtual std::string hubAddress() const { return {}; }
  // The device's own host: host(), or through a hub the host the hub opened.
  virtual std::string deviceHost() const { return host_; }

 protected:
  explicit Impl(std::string host) : host_(std::move(host)) {}

 private:
  std::string host_;
};

}  // namespace tavro
