// Module set-up shared by every binding module.
#pragma once

#include <pybind11/pybind11.h>

namespace quarrin::bind {

namespace py = pybind11;

// Installs this module's local translator from the core's exception classes
// (common/errors.h) to Python exceptions, and points the core's printed lines
// and log records at sys.stdout / sys.stderr and the logging module. Every
// module calls it first in its PYBIND11_MODULE body.
void register_errors(py::module_& m);

}  // namespace quarrin::bind
