// The parts of the quarrin_mcp.nimbrel_coding.fennick module. The view
// waits for its own lock and the store's, and works on files: its calls run
// through without_gil.
#pragma once

#include <pybind11/pybind11.h>

#include "bindings/support/gil.h"

namespace quarrin::bind::fennick {

namespace py = pybind11;

void init_node(py::module_& m);  // CodingFileNode, LANGUAGE_EXTENSIONS
void init_view(py::module_& m);  // Fennick

}  // namespace quarrin::bind::fennick
