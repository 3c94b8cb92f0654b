#pragma once
// tavro.Device: an open device as Python sees it. It holds the SDK's device handle until it is
// closed, and closes the acquisitions made from it when it closes, so that closing a device
// ends everything it started. Called with the GIL held; calls that talk to the device release it.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavro/device.h"

namespace tavropy {

class AcquisitionObject;

class DeviceObject {
 public:
  explicit DeviceObject(tavro::Device device);

  // The device handle; raises tavro::Error once the device is closed.
  tavro::Device Handle() const;
  // `call` on the device handle with the GIL released, for calls that talk to the device.
  template <typename Function>
  auto Call(Function call) const {
    tavro::Device device = Handle();
    pybind11::gil_scoped_release nogil;
    return call(device);
  }
  void Track(const std::shared_ptr<AcquisitionObject>& acquisition);
  void Close();

 private:
  std::optional<tavro::Device> device_;
  std::vector<std::weak_ptr<AcquisitionObject>> acquisitions_;
};

void BindDevice(pybind11::module_& m);

}  // namespace tavropy
