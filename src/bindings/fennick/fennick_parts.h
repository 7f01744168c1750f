// The parts of the quarrin_mcp.nimbrel_coding.fennick module and the
// argument checks they share.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarrin::bind::fennick {

namespace py = pybind11;

void init_node(py::module_& m);  // CodingFileNode, LANGUAGE_EXTENSIONS
void init_view(py::module_& m);  // Fennick

// Runs `fn` with the GIL released: the view waits for its own lock and the
// store's, and works on files.
template <class Fn>
auto without_gil(Fn&& fn) {
  py::gil_scoped_release release;
  return std::forward<Fn>(fn)();
}

// An int (bool included, as the host's isinstance(x, int)); values past 64
// bits are clamped, which no count or limit can tell apart.
int64_t strict_int(py::handle value, const char* name);

// A str or None (empty optional).
bool is_text_or_none(py::handle value);

}  // namespace quarrin::bind::fennick
