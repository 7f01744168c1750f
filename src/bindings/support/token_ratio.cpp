#include "bindings/support/token_ratio.h"

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include <cmath>

#include "bindings/support/args.h"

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
  // Made once under the GIL without a C++ static guard (the import may let
  // another thread in); never destroyed. A failed import is tried again at
  // the next call.
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<RatioSource*> storage;
  return *storage
              .call_once_and_store_result([] {
                PyObject* models = PyImport_ImportModule("quarrin_mcp.nimbrel_coding.models");
                if (models == nullptr) throw py::error_already_set();
                PyObject* name = PyUnicode_InternFromString("TOKENS_PER_CHAR_RATIO");
                if (name == nullptr) {
                  Py_DECREF(models);
                  throw py::error_already_set();
                }
                return new RatioSource{models, name};
              })
              .get_stored();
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
