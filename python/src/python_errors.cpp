/*
 * Creates the Python exception types once, when the module is imported, and turns the SDK's C++
 * exceptions into them. The types sit in file-level pointers because pybind11 takes a translator
 * as a plain function pointer, so the lambda can capture nothing. They are null until BindErrors
 * has run.
 */
#include "python_errors.h"

#include <string>

#include "tavro/error.h"

namespace py = pybind11;

namespace tavropy {
namespace {

// Owned by the module for the interpreter's life.
PyObject* timeoutType = nullptr;
PyObject* deviceLostType = nullptr;
PyObject* invalidArgumentType = nullptr;
PyObject* overrunWarningType = nullptr;

PyObject* NewType(py::module_& m, const char* name, py::tuple bases, const char* doc) {
  const std::string qualified = std::string("tavro.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
  // Null means that Python has already set an error, which error_already_set carries out to the
  // import.
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(type));  // the module keeps a reference as well
  return type;
}

}  // namespace

void BindErrors(py::module_& m) {
  py::exception<tavro::Error>& error = py::register_exception<tavro::Error>(m, "Error", PyExc_Exception);
  error.doc() = "Every failure of the tavro package, with the component's own text.";
  // Makes tracebacks show tavro.Error rather than the native module's name, matching the qualified
  // names NewType builds.
  error.attr("__module__") = "tavro";
  timeoutType = NewType(m, "Timeout", py::make_tuple(error, py::handle(PyExc_TimeoutError)),
                        "The time given to a wait passed before what it waited for came; nothing was taken.");
  deviceLostType = NewType(m, "DeviceLost", py::make_tuple(error, py::handle(PyExc_ConnectionError)),
                           "The device (or the hub serving it) stopped sending while the acquisition ran, or its "
                           "connection broke; the rows that had arrived were read first.");
  invalidArgumentType = NewType(m, "InvalidArgument", py::make_tuple(error, py::handle(PyExc_ValueError)),
                                "An argument refused before anything was asked of the device: a module or channel "
                                "name, a rate, a size, a time-out.");
  // Not derived from tavro.Error: a program that turns warnings into errors will not catch this
  // one with `except tavro.Error`.
  overrunWarningType = NewType(m, "OverrunWarning", py::make_tuple(py::handle(PyExc_UserWarning)),
                               "A read crossed rows given up because the program fell further behind than the "
                               "acquisition's buffer holds: they are zeros in place, listed in Acquisition.overruns.");
  // Registered after tavro.Error's own translator, so tried before it: the kinds first.
  py::register_exception_translator([](std::exception_ptr failure) {
    // An exception of none of these kinds leaves the lambda, and pybind11 offers it to the next
    // translator; a plain tavro::Error thus reaches the one registered above.
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const tavro::Timeout& e) {
      PyErr_SetString(timeoutType, e.what());
    } catch (const tavro::DeviceLost& e) {
      PyErr_SetString(deviceLostType, e.what());
    } catch (const tavro::InvalidArgument& e) {
      PyErr_SetString(invalidArgumentType, e.what());
    }
  });
}

// The reference is borrowed, so the caller must not release it.
PyObject* OverrunWarningType() { return overrunWarningType; }

}  // namespace tavropy
