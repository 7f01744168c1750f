// `from <module> import <names...>` at the top level of a program module, with
// the host's own errors: a module that cannot be loaded raises what the
// import raised, and a name the module lacks raises the ImportError the host
// gives ("cannot import name 'X' from 'm' (path)").
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace quarrin::programs {

namespace py = pybind11;

// Imports `module_name` relative to nothing (level 0) with `m`'s globals and
// binds each of `names` as an attribute of `m` as soon as it is taken, so the
// names taken before a failing one stay bound. A name the module lacks may
// still be a submodule that sys.modules holds (a circular import not yet
// finished), as the host allows.
// Throws py::error_already_set with the import's error.
void import_from(py::module_& m, const char* module_name, std::initializer_list<const char*> names);

}  // namespace quarrin::programs
