// tavro._tavro: the native half of the Python package.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(_tavro, m) {
  m.doc() = "Native part of the tavro package; use the names exported by `tavro`.";
  static py::exception<void> error(m, "Error", PyExc_Exception);
  error.doc() = "Every failure of the tavro package, with the component's own text.";
  error.attr("__module__") = "tavro";
}
