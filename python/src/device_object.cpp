/*
 * Keeps a device handle for Python and registers the Python classes over it. Device properties run
 * on a copy of the handle with the GIL released, while acquire builds an acquisition from another
 * copy and records it by weak reference. Close goes through those references first and gives up
 * the handle last; from then on Handle throws, so a closed device refuses property reads and new
 * acquisitions.
 */
#include "device_object.h"

#include <pybind11/stl.h>

#include "acquisition_object.h"
#include "tavro/error.h"

namespace py = pybind11;

namespace tavropy {

DeviceObject::DeviceObject(tavro::Device device) : device_(std::move(device)) {}

tavro::Device DeviceObject::Handle() const {
  if (!device_) throw tavro::Error("the device is closed");
  // Returned by value, so a call already under way keeps its own handle when Close empties
  // device_.
  return *device_;
}

void DeviceObject::Track(const std::shared_ptr<AcquisitionObject>& acquisition) {
  // Dropping expired entries at each add bounds the list by the live acquisitions: with three
  // tracked and two already freed, one stays and the new one makes two.
  std::erase_if(acquisitions_, [](const std::weak_ptr<AcquisitionObject>& a) { return a.expired(); });
  acquisitions_.push_back(acquisition);
}

void DeviceObject::Close() {
  for (const std::weak_ptr<AcquisitionObject>& a : acquisitions_) {
    // The locked pointer keeps the acquisition alive until its Close returns; one that Python has
    // already freed gives null and is skipped.
    if (std::shared_ptr<AcquisitionObject> acquisition = a.lock()) acquisition->Close();
  }
  acquisitions_.clear();
  std::optional<tavro::Device> last = std::move(device_);
  // A moved-from optional still counts as holding a value, so without this reset Handle would not
  // throw. It comes before the GIL is released, so other Python threads already find the device
  // closed.
  device_.reset();
  py::gil_scoped_release nogil;
  // Reset explicitly because locals are destroyed in reverse order: left to its destructor, the
  // handle would go only after the GIL had been taken back.
  last.reset();  // the session closes here unless buffers still hold it
}

void BindDevice(py::module_& m) {
  py::class_<tavro::ModuleInfo>(m, "Module", "One module of a device, as the device lists it.")
      .def_readonly("name", &tavro::ModuleInfo::name,
                    "What acquisitions name it by: \"Headstage3\", \"PanelAnalogInput\", \"PanelDigitalIO\", ...")
      .def_property_readonly(
          "kind", [](const tavro::ModuleInfo& i) { return std::string(tavro::ModuleKindName(i.kind)); },
          "\"64-channel headstage\", \"microcontroller headstage\", \"front-panel analog input\", ...")
      .def_readonly("ready", &tavro::ModuleInfo::ready,
                    "Headstages: the slot reports the headstage ready. Front-panel and audio modules: True.")
      .def_property_readonly(
          "serial",
          [](const tavro::ModuleInfo& i) -> py::object {
            if (i.serial.empty()) return py::none();
            return py::str(i.serial);
          },
          "A headstage's serial number, four lower-case hexadecimal digits; None for other modules.")
      .def_readonly("channels", &tavro::ModuleInfo::channels,
                    "The names of its channels (\"ai1\" ... \"ai64\", \"port1\" ...); empty when it cannot be opened.")
      .def("__repr__", [](const tavro::ModuleInfo& i) {
        // A headstage that is not ready reads "<tavro.Module Headstage3: 64-channel headstage, not
        // ready>".
        return "<tavro.Module " + i.name + ": " + tavro::ModuleKindName(i.kind) + (i.ready ? "" : ", not ready") + ">";
      });

  py::class_<DeviceObject, std::shared_ptr<DeviceObject>>(m, "Device", R"(
An open Tavro device (tavro.open). As a context manager it closes on leaving; closing a device
closes the acquisitions made from it.)")
      .def_property_readonly(
          "serial", [](const DeviceObject& self) { return self.Call([](tavro::Device& d) { return d.Serial(); }); },
          "The device's serial number, four lower-case hexadecimal digits (\"1234\").")
      .def_property_readonly(
          "modules", [](const DeviceObject& self) { return self.Call([](tavro::Device& d) { return d.Modules(); }); },
          "The modules the device lists now, in its order (a list of Module); asks the device again each time.")
      .def(
          "acquire",
          [](const std::shared_ptr<DeviceObject>& self, py::args channels, py::object rate) {
            std::optional<double> hertz;
            // Converts as Python's float() does, so an int is accepted and an unsuitable value
            // raises; None leaves the rate unset.
            if (!rate.is_none()) hertz = py::float_(rate);
            auto acquisition = std::make_shared<AcquisitionObject>(self->Handle(), channels.cast<std::vector<std::string>>(), hertz);
            // Reached only once construction has succeeded, so a closed device or a channel that
            // is not a string leaves the list unchanged.
            self->Track(acquisition);
            return acquisition;
          },
          py::kw_only(), py::arg("rate") = py::none(), R"(
An acquisition of the channels, named as in the tavro tool: "Headstage1/ai1-64",
"Headstage2/ai1,ai5,ai9-12", "Headstage3" (all of its inputs), "PanelAnalogInput" (its 32 inputs,
in input order), "PanelDigitalIO/port1-6". One acquisition holds one kind. `rate` (Hz) sets the
front-panel analog input's rate; headstages and digital ports run at 25000 Hz. The acquisition
is idle: use it in a with block, or call start().)")
      .def("close", &DeviceObject::Close, "Closes the device and every acquisition made from it. Closing twice does nothing.")
      .def("__enter__", [](std::shared_ptr<DeviceObject> self) { return self; })
      .def("__exit__", [](DeviceObject& self, py::args) { self.Close(); });
}

}  // namespace tavropy
