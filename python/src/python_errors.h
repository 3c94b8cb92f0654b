#pragma once
// The package's exceptions and warning: tavro.Error, the base of every failure, and its kinds
// that Python code catches by the standard class they also are: tavro.Timeout (TimeoutError),
// tavro.DeviceLost (ConnectionError), tavro.InvalidArgument (ValueError); and
// tavro.OverrunWarning (UserWarning), warned once per read that crossed rows given up. The SDK's
// exceptions of the same names become them.
#include <pybind11/pybind11.h>

namespace tavropy {

void BindErrors(pybind11::module_& m);
// tavro.OverrunWarning. REQUIRES: BindErrors ran.
PyObject* OverrunWarningType();

}  // namespace tavropy
