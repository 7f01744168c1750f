// A process-wide slot (the one store, client or retriever of the process,
// held by the core) seen from its module.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "bindings/support/args.h"

namespace quarrin::bind {

namespace py = pybind11;

// Makes `attribute` a module attribute that always shows what the slot holds
// now (None when it is empty), so a reset is seen through every reference to
// the module; any other missing attribute raises the usual AttributeError.
// `current` gives the slot's content (a shared pointer) and never fills it.
template <class Current>
void def_slot_attribute(py::module_& m, std::string attribute, Current current) {
  std::string module_name = py::cast<std::string>(m.attr("__name__"));
  m.def("__getattr__", [module_name = std::move(module_name), attribute = std::move(attribute),
                        current = std::move(current)](py::object name) -> py::object {
    std::string n = arg_str(name, "name");
    if (n == attribute) {
      auto held = current();
      return held ? py::cast(held) : py::none();
    }
    throw py::attribute_error("module '" + module_name + "' has no attribute '" + n + "'");
  }, py::arg("name"));
}

}  // namespace quarrin::bind
