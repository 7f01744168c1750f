// quarrin_mcp.nimbrel_coding.fennick: the code folder view.
#include <pybind11/pybind11.h>

#include "bindings/fennick/fennick_parts.h"
#include "bindings/support/errors_binding.h"

QUARRIN_BINDING_MODULE(fennick, m) {
  m.doc() = "Code folder view: an agent's cached code as virtual folders and files, with code snapshots.";
  // Nothing else of the engine loads here: the store module is loaded by
  // whoever builds the store, the history module on the first use of a
  // view's history store.
  quarrin::bind::fennick::init_node(m);
  quarrin::bind::fennick::init_view(m);
}
