// Argument conversions the parts of the dravik module share.
#include "bindings/dravik/dravik_parts.h"

namespace quarrin::bind::dravik {

json::Value opt_list(py::handle value, const char* name) {
  if (!arg_opt_list(value, name)) return json::Value();
  return from_python(value, /*text_fallback=*/true);
}

json::Value opt_dict(py::handle value, const char* name) {
  if (!arg_opt_dict(value, name)) return json::Value();
  return from_python(value, /*text_fallback=*/true);
}

}  // namespace quarrin::bind::dravik
