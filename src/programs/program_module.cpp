#include "programs/program_module.h"

#include <exception>
#include <new>

namespace quarrin::programs {

void write_line(const py::handle& line) {
  py::object out = py::module_::import("sys").attr("stdout");
  if (out.is_none()) return;
  out.attr("write")(line + py::str("\n"));
}

int run_at_load(PyObject* module, void (*body)(py::module_& m)) noexcept {
  try {
#if PYBIND11_VERSION_MAJOR >= 3
    py::detail::ensure_internals();
#else
    py::detail::get_internals();
#endif
    auto m = py::reinterpret_borrow<py::module_>(module);
    body(m);
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "program module failed with an unknown error");
  }
  return -1;
}

}  // namespace quarrin::programs
