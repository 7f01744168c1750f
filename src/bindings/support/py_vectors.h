// Stored vectors as the host holds them once its json.loads has read them.
#pragma once

#include <pybind11/pybind11.h>

#include <span>

#include "common/stored_vector.h"

namespace quarrin::bind {

namespace py = pybind11;

// A new list of floats, each value widened exactly.
py::list float_list(std::span<const float> values);

// A stored value as a new list of floats, or the kept value (one that is no
// array of floats) converted.
py::object stored_vector_to_python(const vectors::StoredVector& vector);

}  // namespace quarrin::bind
