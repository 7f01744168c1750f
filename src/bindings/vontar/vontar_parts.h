// The parts of the quarrin_mcp.nimbrel_coding.vontar module and the
// conversions they share.
#pragma once

#include <pybind11/pybind11.h>

#include "bindings/support/ownership.h"
#include "code/vontar/vontar.h"
#include "common/stored_vector.h"

namespace quarrin::bind {

namespace py = pybind11;
using VontarClass = bound_class<code::Vontar>;

void init_vontar_store(VontarClass& cls);  // vontar_store.cpp

// A map of stored values as a new dict, in order.
py::dict map_to_python(const vectors::VectorMap& map);

}  // namespace quarrin::bind
