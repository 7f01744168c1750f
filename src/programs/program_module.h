// Program modules: extension modules whose whole body runs when the host
// loads them, the way a script's body runs when it is imported or run.
//
//   QUARRIN_PROGRAM_MODULE(name, "docstring") { ...body using `m`... }
//
// defines PyInit_<name> with the body as the module's execution step. Unlike a
// pybind11 module, an error the body raises leaves the import as that very
// error, not wrapped into an ImportError, so the host reports it as it would
// for a script; KeyboardInterrupt and SystemExit pass through unchanged. The
// module is in sys.modules while its body runs, and is removed again by the
// host's import machinery when the body fails.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace quarrin::programs {

namespace py = pybind11;

// Writes `line` followed by a line feed to the host's current sys.stdout in a
// single write; nothing when sys.stdout is None (as the host's print does).
// Throws py::error_already_set when the stream's write raises.
void write_line(const py::handle& line);

// Raises TypeError "<what> must be <expected>, not <type name of value>".
[[noreturn]] void raise_type_error(const char* what, const char* expected, const py::handle& value);

// value[:n] for the str `value`: its first `n` characters (code points), all
// of it when shorter. Throws TypeError "<what> must be str, not X" for any
// other kind, and the host's UnicodeEncodeError for a lone surrogate.
py::str first_chars(const py::handle& value, std::size_t n, const char* what);

// bool(value), as the host decides it; an error of its __bool__ or __len__
// passes through.
bool truthy(const py::handle& value);

// Runs the kit's registration (bind::register_errors, as every binding
// module does first), then `body` over the module being loaded, as
// bind::load_module does. Returns 0, or
// -1 with the error set as the current Python error (a C++ error becomes the
// matching Python exception). Throws nothing else but the finalizing host's
// forced unwind of the thread (abi::__forced_unwind), which must pass.
int run_at_load(PyObject* module, void (*body)(py::module_& m));

}  // namespace quarrin::programs

#define QUARRIN_PROGRAM_MODULE(name, doc)                                                  \
  static void quarrin_program_body_##name(::pybind11::module_& m);                        \
  static int quarrin_program_exec_##name(PyObject* module) {                              \
    return ::quarrin::programs::run_at_load(module, &quarrin_program_body_##name);        \
  }                                                                                       \
  static PyModuleDef_Slot quarrin_program_slots_##name[] = {                              \
      {Py_mod_exec, reinterpret_cast<void*>(&quarrin_program_exec_##name)}, {0, nullptr}}; \
  static PyModuleDef quarrin_program_def_##name = {                                       \
      PyModuleDef_HEAD_INIT, #name, doc, 0, nullptr, quarrin_program_slots_##name,        \
      nullptr, nullptr, nullptr};                                                         \
  PyMODINIT_FUNC PyInit_##name() { return PyModuleDef_Init(&quarrin_program_def_##name); } \
  static void quarrin_program_body_##name(::pybind11::module_& m)
