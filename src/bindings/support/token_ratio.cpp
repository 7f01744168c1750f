#include "bindings/support/token_ratio.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <cmath>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"

namespace quarrin::bind {
namespace {

// The models module and the attribute's interned name, found once (the
// chunker reads the ratio for every file); the attribute itself is read at
// every call.
struct RatioSource {
  PyObject* models;
  PyObject* name;
};

RatioSource& ratio_source() {
  // Made once (gil.h, made_once); a failed import is tried again at the
  // next call.
  static std::atomic<RatioSource*> kept{nullptr};
  return made_once(kept, [] {
    py::object models = host_import("quarrin_mcp.nimbrel_coding.models");
    PyObject* name = PyUnicode_InternFromString("TOKENS_PER_CHAR_RATIO");
    if (name == nullptr) throw py::error_already_set();
    return new RatioSource{models.release().ptr(), name};
  });
}

}  // namespace

double host_tokens_per_char() {
  RatioSource& source = ratio_source();
  py::object value = py::reinterpret_steal<py::object>(PyObject_GetAttr(source.models, source.name));
  if (!value) throw py::error_already_set();
  double ratio = arg_float(value, "TOKENS_PER_CHAR_RATIO");
  if (!std::isfinite(ratio)) throw py::value_error("TOKENS_PER_CHAR_RATIO must be finite");
  return ratio;
}

}  // namespace quarrin::bind
