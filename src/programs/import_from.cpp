#include "programs/import_from.h"

#include <cstddef>
#include <initializer_list>

namespace quarrin::programs {

namespace {

// True when the module is still being loaded (the import system sets
// `__spec__._initializing` while it runs); any error
// while asking counts as false.
bool still_initializing(const py::object& module) {
  py::object spec = py::getattr(module, "__spec__", py::none());
  if (spec.is_none()) return false;
  py::object flag = py::getattr(spec, "_initializing", py::none());
  int truth = PyObject_IsTrue(flag.ptr());
  if (truth < 0) {
    PyErr_Clear();
    return false;
  }
  return truth != 0;
}

// Raises the host's own error for a name that `from <module> import <name>`
// cannot bind: an ImportError carrying the module's name and file.
[[noreturn]] void raise_cannot_import(const py::object& module, const py::str& name) {
  py::object module_name = py::getattr(module, "__name__", py::none());
  bool named = PyUnicode_Check(module_name.ptr());
  py::object shown_name = named ? module_name : py::str("<unknown module name>");
  py::object path = py::none();
  if (PyModule_Check(module.ptr())) {
    if (PyObject* file = PyModule_GetFilenameObject(module.ptr())) {
      path = py::reinterpret_steal<py::object>(file);
    }
  }
  PyErr_Clear();
  py::str message;
  if (!PyUnicode_Check(path.ptr())) {
    path = py::none();
    message = py::str("cannot import name {!r} from {!r} (unknown location)").format(name, shown_name);
  } else if (still_initializing(module)) {
    message = py::str("cannot import name {!r} from partially initialized module {!r} "
                      "(most likely due to a circular import) ({})")
                  .format(name, shown_name, path);
  } else {
    message = py::str("cannot import name {!r} from {!r} ({})").format(name, shown_name, path);
  }
  PyErr_SetImportError(message.ptr(), named ? module_name.ptr() : nullptr,
                       path.is_none() ? nullptr : path.ptr());
  throw py::error_already_set();
}

// One name of `from <module> import <name>`: the module's attribute, else a
// submodule that an unfinished (circular) import has not bound yet but that
// sys.modules already holds.
py::object take_name(const py::object& module, const py::str& name) {
  if (PyObject* value = PyObject_GetAttr(module.ptr(), name.ptr())) {
    return py::reinterpret_steal<py::object>(value);
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  py::object module_name = py::getattr(module, "__name__", py::none());
  if (!PyUnicode_Check(module_name.ptr())) raise_cannot_import(module, name);
  py::str full = py::str("{}.{}").format(module_name, name);
  PyObject* found = PyImport_GetModule(full.ptr());
  if (found) return py::reinterpret_steal<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  raise_cannot_import(module, name);
}

}  // namespace

void import_from(py::module_& m, const char* module_name, std::initializer_list<const char*> names) {
  py::tuple fromlist(names.size());
  std::size_t i = 0;
  for (const char* name : names) fromlist[i++] = py::str(name);
  py::object globals = m.attr("__dict__");
  py::object module =
      py::module_::import("builtins").attr("__import__")(module_name, globals, globals, fromlist, 0);
  for (const char* text : names) {
    py::str name(text);
    m.attr(name) = take_name(module, name);
  }
}

}  // namespace quarrin::programs
