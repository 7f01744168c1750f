#include "programs/program_module.h"

#include <cxxabi.h>

#include <exception>
#include <new>
#include <string_view>

#include "bindings/support/errors_binding.h"
#include "bindings/support/gil.h"
#include "common/pystr.h"

namespace quarrin::programs {

void write_line(const py::handle& line) {
  py::object out = py::module_::import("sys").attr("stdout");
  if (out.is_none()) return;
  out.attr("write")(line + py::str("\n"));
}

[[noreturn]] void raise_type_error(const char* what, const char* expected, const py::handle& value) {
  PyErr_Format(PyExc_TypeError, "%s must be %s, not %s", what, expected, Py_TYPE(value.ptr())->tp_name);
  throw py::error_already_set();
}

py::str first_chars(const py::handle& value, std::size_t n, const char* what) {
  if (!PyUnicode_Check(value.ptr())) raise_type_error(what, "str", value);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (utf8 == nullptr) throw py::error_already_set();
  std::string_view cut = pystr::prefix(std::string_view(utf8, static_cast<std::size_t>(size)), n);
  return py::str(cut.data(), cut.size());
}

bool truthy(const py::handle& value) {
  int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

QUARRIN_CATCHES_FORCED_UNWIND int run_at_load(PyObject* module, void (*body)(py::module_& m)) {
  try {
#if PYBIND11_VERSION_MAJOR >= 3
    py::detail::ensure_internals();
#else
    py::detail::get_internals();
#endif
    auto m = py::reinterpret_borrow<py::module_>(module);
    // The kit's registration first, as every binding module's, and `m` given
    // up without the GIL's need where the thread is ended (errors_binding.h).
    bind::load_module(m, body);
    return 0;
  } catch (abi::__forced_unwind&) {
    // The finalizing host ends this thread (where the thread-end hook could
    // not park it): the unwind must go on, or the runtime aborts the process.
    throw;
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
