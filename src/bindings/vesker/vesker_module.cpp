// quarrin_mcp.nimbrel.vesker: the memory vector store and its rankers.
// Conversion and GIL handling only; the behaviour lives in src/memory/vesker/.
#include <pybind11/pybind11.h>

#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "bindings/support/store_lock_binding.h"
#include "bindings/vesker/vesker_parts.h"
#include "memory/vesker/similarity.h"

namespace py = pybind11;

QUARRIN_BINDING_MODULE(vesker, m) {
  m.doc() = "Memory vectors: one embedding per memory and agent, and the semantic, keyword and hybrid rankers.";
  // The store takes its vectors and client from the embedding module, and
  // does not load without it.
  py::module_::import("quarrin_mcp.nimbrel.embedding");
  quarrin::bind::bind_store_lock(m);
  quarrin::bind::VeskerClass cls(m, "LocalVesker", "Local storage of memory embeddings, with three rankers.");
  quarrin::bind::init_vesker_store(cls);
  quarrin::bind::init_vesker_rankers(cls);
  quarrin::bind::init_vesker_slot(m);
  m.def("_similarity_kernel", [] { return quarrin::bind::to_py_str(quarrin::vesker::similarity_kernel()); },
        "The kernel that scores laid-out memory vectors: 'avx512', 'avx2' or 'plain' (by what the processor has "
        "and QUARRIN_DISABLE_CPU_FEATURES leaves).");
}
