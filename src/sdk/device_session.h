#pragma once
// DeviceSession: a tavro::Device opened on a device itself: the component's session
// (TavroDevice) with its control connection and data socket. The socket library is started
// before the session exists and cleaned up after it has gone.
//
// Thread safety: every call takes the session's lock itself, except that OpenModule REQUIRES it.
#include <memory>
#include <string>

#include "device/tavro_device.h"
#include "foundation/winsock_startup.h"
#include "sdk/device_impl.h"

namespace tavro {

class DeviceSession final : public Device::Impl {
 public:
  // Raises the component's exceptions.
  explicit DeviceSession(const std::string& host);

  std::string Serial() override;
  std::vector<ModuleInfo> Modules() override;
  double SpeakerVolume() override;
  void SetSpeakerVolume(double volume) override;
  std::unique_ptr<AcquisitionSource> OpenAcquisition(const ChannelSelection& selection) override;

  TavroDevice& session() { return *session_; }
  CriticalSection& lock() RETURN_CAPABILITY(session_->lock()) { return session_->lock(); }
  // The module `name` opened, or tavro::Error saying what the device has instead ("Headstage4:
  // no headstage in slot 4"). REQUIRES: lock() held.
  std::unique_ptr<TavroModule> OpenModule(const std::string& name);

 private:
  WinsockStartup winsock_;
  std::unique_ptr<TavroDevice> session_;
};

}  // namespace tavro
