#include "bindings/support/token_ratio.h"

#include <pybind11/pybind11.h>

#include <cmath>

#include "bindings/support/args.h"

namespace quarrin::bind {

double host_tokens_per_char() {
  py::object models = py::module_::import("quarrin_mcp.nimbrel_coding.models");
  double ratio = arg_float(models.attr("TOKENS_PER_CHAR_RATIO"), "TOKENS_PER_CHAR_RATIO");
  if (!std::isfinite(ratio)) throw py::value_error("TOKENS_PER_CHAR_RATIO must be finite");
  return ratio;
}

}  // namespace quarrin::bind
