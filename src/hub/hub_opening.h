#pragma once
// Opening a hub in place of a device: tavro::Device::Open("tcp://HOST:PORT"). Linux only: the
// Windows SDK refuses hub addresses (its build has no ZeroMQ).
#include <memory>
#include <string>

#include "tavro/device.h"

namespace tavro {

// Raises tavro::Error when the hub does not answer, or on Windows.
std::shared_ptr<Device::Impl> OpenHub(const std::string& address);

}  // namespace tavro
