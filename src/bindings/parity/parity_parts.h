// The parts of the test-only _parity module, one file each.
#pragma once

#include <pybind11/pybind11.h>

namespace quarrin::bind {

void init_parity_errors(pybind11::module_& m);  // parity_errors.cpp
void init_parity_json(pybind11::module_& m);    // parity_json.cpp
void init_parity_text(pybind11::module_& m);    // parity_text.cpp
void init_parity_files(pybind11::module_& m);   // parity_files.cpp
void init_parity_regex(pybind11::module_& m);   // parity_regex.cpp

}  // namespace quarrin::bind
