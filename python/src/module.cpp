// tavro._tavro: the native half of the Python package, over the SDK (include/tavro/).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "acquisition_object.h"
#include "device_object.h"
#include "python_errors.h"
#include "tavro/device.h"
#include "tavro/error.h"
#include "tavro/version.h"

namespace py = pybind11;

namespace {

// A discovery listens for answers for half a second.
constexpr double kDiscoverySeconds = 0.5;

// Rounds of half a second until `seconds` have passed (at least one), Ctrl-C looked for between
// them; a time that is not a finite number of seconds is refused.
std::vector<std::string> Discover(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) {
    throw tavro::InvalidArgument("timeout must be a finite number of seconds, at least 0, not " + std::to_string(seconds));
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::string> hosts;
  do {
    std::vector<std::string> answered;
    {
      py::gil_scoped_release nogil;
      answered = tavro::Device::Discover();
    }
    for (std::string& host : answered) {
      if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(std::move(host));
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  } while (std::chrono::steady_clock::now() + std::chrono::duration<double>(kDiscoverySeconds / 2) < end);
  return hosts;
}

std::shared_ptr<tavropy::DeviceObject> Open(const std::string& host) {
  // Other Python threads run while the device is being opened; the GIL is back before the result
  // is wrapped or an error is translated.
  py::gil_scoped_release nogil;
  return std::make_shared<tavropy::DeviceObject>(tavro::Device::Open(host));
}

}  // namespace

PYBIND11_MODULE(_tavro, m) {
  m.doc() = "Native part of the tavro package; use the names exported by `tavro`.";
  tavropy::BindErrors(m);
  m.attr("__version__") = TAVRO_VERSION;
  // Acquisition first: Device.acquire's signature then names it.
  tavropy::BindAcquisition(m);
  tavropy::BindDevice(m);

  m.def("discover", &Discover, py::arg("timeout") = kDiscoverySeconds, R"(
The host names of the devices on the local network segment that answer a broadcast probe, in the
order they first answered (an empty list when none does). Listens for `timeout` seconds, in
rounds of half a second (at least one); Ctrl-C ends it between rounds.)");
  m.def("open", &Open, py::arg("host"), R"(
Opens the device at `host` (a host name or dotted IPv4 address) and returns a Device, also a
context manager. Raises tavro.Error ("cannot open Tavro at HOST: ...") when the name does not
resolve, the device does not answer, serves another program already (a device serves one client
at a time), or speaks another data exchange protocol.)");
}
