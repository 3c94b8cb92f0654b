#pragma once
// tavro.Device: an open device as Python sees it. It holds the SDK's device handle until it is
// closed, and closes the acquisitions made from it when it closes, so that closing a device
// ends everything it started; an acquisition made while it closes is closed too and refused.
// Called with the GIL held (which guards its fields); calls that talk to the device release it.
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

  // The device handle; raises tavro::Error once the device is closed or closing.
  tavro::Device Handle() const;
  // `call` on the device handle with the GIL released, for calls that talk to the device.
  template <typename Function>
  auto Call(Function call) const {
    tavro::Device device = Handle();
    pybind11::gil_scoped_release nogil;
    return call(device);
  }
  const std::string& host() const { return host_; }
  // Keeps `acquisition` to close with the device; closes it and raises when the device has
  // begun to close meanwhile.
  void Track(const std::shared_ptr<AcquisitionObject>& acquisition);
  void Close();

 private:
  std::string host_;
  std::optional<tavro::Device> device_;
  bool closing_ = false;
  std::vector<std::weak_ptr<AcquisitionObject>> acquisitions_;
};

void BindDevice(pybind11::module_& m);

}  // namespace tavropy
