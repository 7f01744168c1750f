// Plain record classes written as the host's own dataclasses: fields hold
// whatever the caller gives and compare field by field, exactly as the
// host's records do.
#pragma once

#include <pybind11/pybind11.h>

namespace quarrin::bind {

namespace py = pybind11;

// Runs `source` in a fresh scope whose __name__ is module `m`'s and that
// already holds `_dataclasses`, `_Optional` (typing.Optional) and `_now()`
// (datetime.now().isoformat(), for a time field's default), and answers the
// scope, from which the caller takes the classes it defined.
py::dict exec_record_source(py::module_& m, const char* source);

}  // namespace quarrin::bind
