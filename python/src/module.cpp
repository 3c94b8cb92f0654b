// tavro._tavro: the native half of the Python package, over the SDK (include/tavro/).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "acquisition_object.h"
#include "device_object.h"
#include "tavro/device.h"
#include "tavro/error.h"
#include "tavro/version.h"

namespace py = pybind11;

namespace {

// A discovery listens for answers for half a second.
constexpr double kDiscoverySeconds = 0.5;

std::vector<std::string> Discover(double seconds) {
  const int rounds = std::max(1, static_cast<int>(std::ceil(seconds / kDiscoverySeconds - 1e-9)));
  std::vector<std::string> hosts;
  py::gil_scoped_release nogil;
  for (int round = 0; round < rounds; ++round) {
    for (std::string& host : tavro::Device::Discover()) {
      if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(std::move(host));
    }
  }
  return hosts;
}

std::shared_ptr<tavropy::DeviceObject> Open(const std::string& host) {
  py::gil_scoped_release nogil;
  return std::make_shared<tavropy::DeviceObject>(tavro::Device::Open(host));
}

}  // namespace

PYBIND11_MODULE(_tavro, m) {
  m.doc() = "Native part of the tavro package; use the names exported by `tavro`.";
  m.attr("__version__") = TAVRO_VERSION;
  py::exception<tavro::Error>& error = py::register_exception<tavro::Error>(m, "Error", PyExc_Exception);
  error.doc() = "Every failure of the tavro package, with the component's own text.";
  error.attr("__module__") = "tavro";

  // Acquisition first: Device.acquire's signature then names it.
  tavropy::BindAcquisition(m);
  tavropy::BindDevice(m);

  m.def("discover", &Discover, py::arg("timeout") = kDiscoverySeconds, R"(
The host names of the devices on the local network segment that answer a broadcast probe, in the
order they first answered (an empty list when none does). Listens for `timeout` seconds, in
rounds of half a second (at least one).)");
  m.def("open", &Open, py::arg("host"), R"(
Opens the device at `host` (a host name or dotted IPv4 address) and returns a Device, also a
context manager. Raises tavro.Error when the name does not resolve, the device does not answer or
speaks another data exchange protocol.)");
}
