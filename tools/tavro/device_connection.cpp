/*
 * Converts the host name to wide text and constructs the device session inside Attempt, giving
 * kDevicePort for both port arguments.
 */
#include "device_connection.h"

#include "device/control_commands.h"
#include "foundation/wide_text.h"
#include "tool_failure.h"

namespace tavrotool {

DeviceConnection::DeviceConnection(const std::string& host) : host_(host) {
  std::wstring name = tavro::WideFromUtf8(host);
  device_ = Attempt("cannot open device " + host, [&] {
    return std::make_unique<tavro::TavroDevice>(name.c_str(), tavro::kDevicePort, tavro::kDevicePort);
  });
}

}  // namespace tavrotool
