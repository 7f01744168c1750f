// quarrin_mcp.nimbrel.plenth: the memory folder view.
#include <pybind11/pybind11.h>

#include "bindings/plenth/plenth_parts.h"
#include "bindings/support/errors_binding.h"

QUARRIN_BINDING_MODULE(plenth, m) {
  m.doc() =
      "Memory folder view: an agent's memories, documents, checkpoints and activity log, and the storage's "
      "agents, as virtual folders and files.";
  // The storage module is not loaded here: the view works on whichever
  // storage its creator hands it.
  quarrin::bind::plenth::init_vocabulary(m);
  quarrin::bind::plenth::init_view(m);
}
