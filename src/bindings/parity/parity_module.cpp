// quarrin_mcp._parity: a private, test-only window on the Python-parity layer
// of the core, so the tests can hold it against the host's own functions.
#include <pybind11/pybind11.h>

#include "bindings/parity/parity_parts.h"
#include "bindings/support/errors_binding.h"

namespace py = pybind11;

QUARRIN_BINDING_MODULE(_parity, m) {
  m.doc() = "Test-only access to the engine's Python-parity layer.";
  quarrin::bind::init_parity_errors(m);
  quarrin::bind::init_parity_json(m);
  quarrin::bind::init_parity_text(m);
  quarrin::bind::init_parity_files(m);
  quarrin::bind::init_parity_regex(m);
}
