// Module set-up shared by every binding module.
#pragma once

#include <pybind11/pybind11.h>

namespace quarrin::bind {

namespace py = pybind11;

// Installs this module's local translator from the core's exception classes
// (common/errors.h) to Python exceptions, and points the core's printed lines
// and log records at sys.stdout / sys.stderr and the logging module. Every
// module runs it before its body: a binding module's through
// QUARRIN_BINDING_MODULE, a program module's through QUARRIN_PROGRAM_MODULE
// (programs/program_module.h).
void register_errors(py::module_& m);

// Loads a module: the kit's registration, then `body`, over `m`, the
// module's reference that its init function holds. A thread ended while it
// loads the module, by a forced unwind that runs through these frames (a
// pthread_exit that host code makes while the host carries on, which is not
// the engine's to park), gives `m` up without a decrement: the host code
// that ended it let the GIL go, and the unwind runs no host code. The
// module keeps one reference more, as the host keeps every object a frame
// of a thread so ended still held. Throws what either throws.
void load_module(py::module_& m, void (*body)(py::module_& m));

}  // namespace quarrin::bind

// Defines a binding module, as PYBIND11_MODULE does, with the kit's
// registration (register_errors) run before the body (load_module):
//
//   QUARRIN_BINDING_MODULE(name, m) { ...body using `m`... }
#define QUARRIN_BINDING_MODULE(name, variable)                             \
  static void quarrin_binding_body_##name(::pybind11::module_& variable);   \
  PYBIND11_MODULE(name, variable) {                                          \
    ::quarrin::bind::load_module(variable, &quarrin_binding_body_##name);   \
  }                                                                          \
  static void quarrin_binding_body_##name(::pybind11::module_& variable)
