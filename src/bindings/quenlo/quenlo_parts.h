// The parts of the quarrin_mcp.nimbrel_coding.quenlo module and the
// conversions they share.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/support/ownership.h"
#include "code/quenlo/quenlo.h"

namespace quarrin::bind {

namespace py = pybind11;
using QuenloClass = bound_class<code::Quenlo>;

void init_quenlo_tables(py::module_& m, QuenloClass& cls);  // quenlo_tables.cpp: word tables, query helpers
void init_quenlo_search(QuenloClass& cls);                  // quenlo_search.cpp: construction and searches

// A set of str as a new Python set.
py::set to_py_set(const code::quenlo::WordSet& words);

}  // namespace quarrin::bind
