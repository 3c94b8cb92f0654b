#pragma once
// One open device session for a command, with the socket library started around it: the session
// is created after the library starts and torn down before it is cleaned up.
#include <memory>
#include <string>

#include "device/tavro_device.h"
#include "foundation/winsock_startup.h"

namespace tavrotool {

class DeviceConnection {
 public:
  // Opens HOST (a host name or dotted IPv4 address) on the device port. Raises ToolFailure
  // "cannot open device HOST: <the component's text>".
  explicit DeviceConnection(const std::string& host);
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  tavro::TavroDevice& device() { return *device_; }
  const std::string& host() const { return host_; }

 private:
  std::string host_;
  tavro::WinsockStartup winsock_;
  std::unique_ptr<tavro::TavroDevice> device_;
};

}  // namespace tavrotool
