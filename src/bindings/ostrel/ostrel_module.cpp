// quarrin_mcp.nimbrel.ostrel: content-addressed memory history.
#include <pybind11/pybind11.h>

#include "bindings/ostrel/ostrel_parts.h"
#include "bindings/support/errors_binding.h"

QUARRIN_BINDING_MODULE(ostrel, m) {
  m.doc() = "Content-addressed memory history: blobs, trees, commits, refs and the memory DAG.";
  // Records come first, so MemoryBlob, CognitiveTree and MemoryCommit are already registered
  // before the store whose methods take and return them.
  quarrin::bind::ostrel::init_records(m);
  quarrin::bind::ostrel::init_store(m);
  quarrin::bind::ostrel::init_dag(m);
}
