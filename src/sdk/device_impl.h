#pragma once
// The session behind a tavro::Device handle, shared by the handle's copies, its acquisitions and
// their buffers. The socket library is started before the session exists and cleaned up after
// it has gone.
#include <memory>
#include <string>

#include "device/tavro_device.h"
#include "foundation/winsock_startup.h"
#include "tavro/device.h"

namespace tavro {

class Device::Impl {
 public:
  // Raises the component's exceptions.
  explicit Impl(const std::string& host);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const std::string& host() const { return host_; }
  TavroDevice& session() { return *session_; }
  CriticalSection& lock() { return session_->lock(); }

  // The module `name` opened, or tavro::Error saying what the device has instead ("Headstage4:
  // no headstage in slot 4"). REQUIRES: lock() held.
  std::unique_ptr<TavroModule> OpenModule(const std::string& name);

 private:
  std::string host_;
  WinsockStartup winsock_;
  std::unique_ptr<TavroDevice> session_;
};

}  // namespace tavro
