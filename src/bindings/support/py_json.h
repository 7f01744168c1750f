// Conversion between Python objects and the core's JSON values, for every
// binding module. Both directions use the CPython C API directly: they run on
// every call of every module.
//
// The caller holds the GIL throughout.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::bind {

namespace py = pybind11;

// The Python form of `value`: dict (keys str, in order), list, str, int,
// float, bool or None.
// Ints past 64 bits are parsed by the host's own int parsing.
// Throws ValueError for nesting deeper than json::kMaxDepth, for a string
// that is not valid UTF-8 and for an int past the host's limit on digits
// (as json.loads).
py::object to_python(const json::Value& value);

// The value json.dumps would write for `obj`:
//   None, bool, int, float and str (and their subclasses: an IntEnum is its
//   int) as themselves; list and tuple as arrays; dict as an object whose
//   keys are str, or int, float, bool or None converted as json.dumps
//   converts them (True -> "true", None -> "null", floats by repr, ints in
//   decimal). Keys that collide after conversion keep the last value at the
//   first key's position, as reading json.dumps's output back would; and a
//   sorted form orders keys as the text they became (json.dumps sorts the
//   original keys, so 10 before 9 here, and it refuses to sort mixed kinds).
// Anything else is written as str(obj) when `text_fallback` is true (the
// engine's text fallback, like json.dumps(..., default=str)), and raises
// TypeError "Object of type X is not JSON serializable" otherwise.
// Ints are of any size, written as int.__repr__ writes them.
// Throws TypeError "keys must be str, int, float, bool or None, not tuple";
// ValueError for an int past the host's limit on digits (as json.dumps), for
// "Circular reference detected", and for nesting deeper than
// json::kMaxDepth; whatever str(obj) raises. A str holding a lone surrogate
// is kept (common/utf8.h), as the host's json keeps it.
json::Value from_python(py::handle obj, bool text_fallback);

// A str from the engine's text (ValueError when `utf8` is neither valid
// UTF-8 nor a lone surrogate's three-byte form).
py::str str_from_utf8(std::string_view utf8);

// The engine's text of the str `value` (a lone surrogate in its three-byte
// form).
// REQUIRES: `value` is a str.
std::string utf8_of_str(py::handle value);

// A view of the UTF-8 form of the str argument `value`, valid while `value`
// lives (CPython keeps the encoded form inside the str); the view may be read
// without the GIL. TypeError "<name> must be str, not X" for another kind;
// the host's UnicodeEncodeError for a lone surrogate.
std::string_view str_view(py::handle value, const char* name);

// The same for any str: a str holding a lone surrogate is viewed in its
// engine form (common/utf8.h), encoded into a bytes object that `keep`
// holds. `keep` must outlive the view.
std::string_view str_view_kept(py::handle value, const char* name, std::vector<py::object>& keep);

}  // namespace quarrin::bind
