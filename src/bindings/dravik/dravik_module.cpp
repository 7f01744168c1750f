// quarrin_mcp.nimbrel.dravik: the agent memory store.
// Conversion and GIL handling only; the behaviour lives in src/memory/dravik/.
#include <pybind11/pybind11.h>

#include "bindings/dravik/dravik_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "bindings/support/store_lock_binding.h"

namespace py = pybind11;

QUARRIN_BINDING_MODULE(dravik, m) {
  m.doc() = "Agent memory storage: memories, documents, checkpoints and the activity log of each agent.";
  // The store's history is an ostrel MemoryDAG, and the store does not load
  // without the memory package's record names. The vector store and the
  // retriever are loaded on first need only.
  py::module_::import("quarrin_mcp.nimbrel.ostrel");
  py::module_ models = py::module_::import("quarrin_mcp.nimbrel.models");
  for (const char* name : {"MemoryEntry", "Checkpoint", "ActivityLog"}) {
    if (!py::hasattr(models, name)) {
      quarrin::bind::raise_host_error(PyExc_ImportError,
                                      std::string("cannot import name '") + name + "' from 'quarrin_mcp.nimbrel.models'");
    }
  }
  quarrin::bind::bind_store_lock(m);
  quarrin::bind::dravik::DravikClass cls(m, "LocalDravik", "Local storage of agents' memories, as JSON files.");
  quarrin::bind::dravik::init_store(cls);
  quarrin::bind::dravik::init_records(cls);
  quarrin::bind::dravik::init_checkpoints(cls);
  quarrin::bind::dravik::init_documents(cls);
  quarrin::bind::dravik::init_agents(cls);
}
