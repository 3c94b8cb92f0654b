#include "python_values.h"

namespace py = pybind11;

namespace tavropy {

// The modules are looked up at each call (a dictionary look-up once imported): a cached object
// would outlive the interpreter at exit.
py::object Fraction(std::uint64_t numerator, std::uint64_t denominator) {
  return py::module_::import("fractions").attr("Fraction")(numerator, denominator);
}

py::object UtcDatetime(std::chrono::system_clock::time_point time) {
  const py::module_ datetime = py::module_::import("datetime");
  const py::object epoch = datetime.attr("datetime")(1970, 1, 1, py::arg("tzinfo") = datetime.attr("timezone").attr("utc"));
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  return epoch + datetime.attr("timedelta")(py::arg("microseconds") = micro);
}

}  // namespace tavropy
