// The parts of the quarrin_mcp.nimbrel_coding.fennick module and the
// argument checks they share. The view waits for its own lock and the
// store's, and works on files: its calls run through without_gil.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/support/gil.h"

namespace quarrin::bind::fennick {

namespace py = pybind11;

void init_node(py::module_& m);  // CodingFileNode, LANGUAGE_EXTENSIONS
void init_view(py::module_& m);  // Fennick

// An int (bool included, as the host's isinstance(x, int)); values past 64
// bits are clamped, which no count or limit can tell apart.
int64_t strict_int(py::handle value, const char* name);

// A str or None (empty optional).
bool is_text_or_none(py::handle value);

}  // namespace quarrin::bind::fennick
