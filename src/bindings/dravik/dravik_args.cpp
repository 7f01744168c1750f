// Argument conversions the parts of the dravik module share.
#include "bindings/dravik/dravik_parts.h"

namespace quarrin::bind::dravik {

json::Value opt_list(py::handle value, const char* name) {
  if (value.is_none()) return json::Value();
  if (!PyList_Check(value.ptr())) throw_type_error(name, "list or None", value);
  return from_python(value, /*text_fallback=*/true);
}

json::Value opt_dict(py::handle value, const char* name) {
  if (value.is_none()) return json::Value();
  if (!PyDict_Check(value.ptr())) throw_type_error(name, "dict or None", value);
  return from_python(value, /*text_fallback=*/true);
}

}  // namespace quarrin::bind::dravik
