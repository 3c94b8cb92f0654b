/*
 * Keeps an open device usable from Python until it is closed, and exposes it and its module
 * descriptions as Python classes. Calls to the device work on a copy of the handle taken under the
 * GIL, so a close on another thread cannot pull it away halfway through. An acquisition is built
 * from such a copy and then tracked weakly; closing the device first closes the tracked
 * acquisitions still alive, then gives up its own handle, because each of them may hold the
 * session open too.
 */
#include "device_object.h"

#include <pybind11/stl.h>

#include "acquisition_object.h"
#include "tavro/error.h"

namespace py = pybind11;

namespace tavropy {

// The host is read before `device` is moved from. Members initialise in the order the class
// declares them, so host_ must stay declared ahead of device_.
DeviceObject::DeviceObject(tavro::Device device) : host_(device.host()), device_(std::move(device)) {}

// Returns a copy, which stays valid for its holder after Close has emptied device_. closing_ is
// tested as well because device_ is still set while Close works through the acquisitions with the
// GIL released.
tavro::Device DeviceObject::Handle() const {
  if (!device_ || closing_) throw tavro::Error("the device is closed");
  return *device_;
}

void DeviceObject::Track(const std::shared_ptr<AcquisitionObject>& acquisition) {
  if (!device_ || closing_) {
    // Made while another thread closed the device: it must not outlive the device.
    acquisition->Close();
    throw tavro::Error("the device is closed");
  }
  // Entries whose acquisition is gone are swept at each addition, so a program that makes many
  // short acquisitions does not grow the list without end.
  std::erase_if(acquisitions_, [](const std::weak_ptr<AcquisitionObject>& a) { return a.expired(); });
  acquisitions_.push_back(acquisition);
}

void DeviceObject::Close() {
  // A second call returns at once, even while the first is still closing acquisitions on another
  // thread; its return does not mean that the session has ended.
  if (closing_) return;
  closing_ = true;
  // Each close releases the GIL, during which another thread may make or close acquisitions:
  // the list is taken first, and what Track adds meanwhile is refused.
  std::vector<std::weak_ptr<AcquisitionObject>> acquisitions = std::move(acquisitions_);
  acquisitions_.clear();
  for (const std::weak_ptr<AcquisitionObject>& a : acquisitions) {
    // The locked pointer keeps the acquisition alive through its Close, even if Python drops the
    // last other reference meanwhile; one already destroyed gives null and is passed over.
    if (std::shared_ptr<AcquisitionObject> acquisition = a.lock()) acquisition->Close();
  }
  std::optional<tavro::Device> last = std::move(device_);
  // Moving from an optional leaves it holding a moved-from value, so the reset is what makes
  // device_ test as empty.
  device_.reset();
  py::gil_scoped_release nogil;
  // Ending the session may take time, so it happens with the GIL released. The explicit reset
  // matters: `nogil` is destroyed before `last`, so leaving it to the end of the scope would run
  // it with the GIL held again.
  last.reset();  // the session closes here unless buffers or a read in progress still hold it
}

namespace {

// Device.acquire's channels: names, or one list (or tuple) of names.
std::vector<std::string> ChannelArguments(const py::args& channels) {
  // A lone string is neither list nor tuple and takes the second path: acquire("Headstage3") gives
  // one name, and acquire(["Headstage1/ai1", "Headstage1/ai2"]) gives two. A list mixed with
  // further arguments fails in the cast, since a list is not a string.
  if (channels.size() == 1 && (py::isinstance<py::list>(channels[0]) || py::isinstance<py::tuple>(channels[0]))) {
    return channels[0].cast<std::vector<std::string>>();
  }
  return channels.cast<std::vector<std::string>>();
}

}  // namespace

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
      .def_readonly("openable", &tavro::ModuleInfo::openable,
                    "Whether the module can be opened: False for a headstage that is not ready and for the output modules.")
      .def_property_readonly(
          "refusal",
          [](const tavro::ModuleInfo& i) -> py::object {
            if (i.openable) return py::none();
            return py::str(i.refusal);
          },
          "Why the module cannot be opened (the component's text); None when it can.")
      .def_readonly("channels", &tavro::ModuleInfo::channels,
                    "The names of its channels (\"ai1\" ... \"ai64\", \"port1\" ...); empty when it cannot be opened.")
      .def("__repr__", [](const tavro::ModuleInfo& i) {
        // A headstage that is not ready reads, for example, <tavro.Module Headstage3: 64-channel
        // headstage, not ready>.
        return "<tavro.Module " + i.name + ": " + tavro::ModuleKindName(i.kind) + (i.ready ? "" : ", not ready") + ">";
      });

  // The shared_ptr holder must match what tavro.open returns and what acquire takes as `self`. The
  // properties return C++ values from Call, which pybind11 turns into Python objects only once the
  // GIL is held again.
  py::class_<DeviceObject, std::shared_ptr<DeviceObject>>(m, "Device", R"(
An open Tavro device (tavro.open). As a context manager it closes on leaving; closing a device
closes the acquisitions made from it. A device serves one client at a time.)")
      .def_property_readonly("host", &DeviceObject::host, "The host as it was given to tavro.open.")
      .def_property_readonly(
          "serial", [](const DeviceObject& self) { return self.Call([](tavro::Device& d) { return d.Serial(); }); },
          "The device's serial number, four lower-case hexadecimal digits (\"1234\").")
      .def_property_readonly(
          "modules", [](const DeviceObject& self) { return self.Call([](tavro::Device& d) { return d.Modules(); }); },
          "The modules the device lists now, in its order (a list of Module); asks the device again each time.")
      .def_property(
          "speaker_volume", [](const DeviceObject& self) { return self.Call([](tavro::Device& d) { return d.SpeakerVolume(); }); },
          [](const DeviceObject& self, double volume) { self.Call([&](tavro::Device& d) { d.SetSpeakerVolume(volume); }); },
          "The audio monitor's speaker volume, 0.0 to 1.0, kept as a whole percentage (0.0 for a fresh session: "
          "the device cannot be asked). Setting a value outside raises tavro.Error before anything is sent.")
      .def(
          "acquire",
          [](const std::shared_ptr<DeviceObject>& self, py::args channels, py::object rate, py::object bufferSeconds) {
            // None leaves this empty, so the acquisition can tell that no rate was given. Other
            // values convert as Python's float() does: 25000 becomes 25000.0, and what cannot
            // convert raises.
            std::optional<double> hertz;
            if (!rate.is_none()) hertz = py::float_(rate);
            auto acquisition = std::make_shared<AcquisitionObject>(self->Handle(), ChannelArguments(channels), hertz,
                                                                   py::float_(bufferSeconds).cast<double>());
            // Tracking comes before the return, so Python never receives an acquisition that
            // closing the device would miss.
            self->Track(acquisition);
            return acquisition;
          },
          py::kw_only(), py::arg("rate") = py::none(), py::arg("buffer_seconds") = py::float_(10.0), R"(
An acquisition of the channels, named as in the tavro tool: "Headstage1/ai1-64",
"Headstage2/ai1,ai5,ai9-12", "Headstage3" (all of its inputs), "PanelAnalogInput" (its 32 inputs,
in input order), "PanelDigitalIO/port1-6"; as names, or as one list of them. One acquisition
holds one kind. `rate` (Hz) sets the front-panel analog input's rate (610.35 to 73664.8 Hz);
headstages and digital ports run at 25000 Hz. `buffer_seconds` is how much the acquisition keeps
while the program does not read (memory is taken as it fills). The acquisition is idle: use it
in a with block, or call start(). A bad name or rate raises tavro.InvalidArgument.)")
      .def("close", &DeviceObject::Close, "Closes the device and every acquisition made from it. Closing twice does nothing.")
      .def("__enter__", [](std::shared_ptr<DeviceObject> self) { return self; })
      .def("__exit__", [](DeviceObject& self, py::args) { self.Close(); })
      .def("__repr__", [](const DeviceObject& self) { return "<tavro.Device " + self.host() + ">"; });
}

}  // namespace tavropy
