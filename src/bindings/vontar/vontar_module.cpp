// quarrin_mcp.nimbrel_coding.vontar: the code chunk vector store.
#include <pybind11/pybind11.h>

#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "bindings/support/store_lock_binding.h"
#include "bindings/vontar/vontar_parts.h"
#include "code/vontar/vector_score.h"

namespace py = pybind11;

QUARRIN_BINDING_MODULE(vontar, m) {
  m.doc() = "Code chunk vectors: each agent's vectors by chunk hash id, in vectors.json.";
  // The store's client type and the process-wide client come from the
  // embedding module, which loads with this one (or this one fails to load).
  py::module_ embedding = py::module_::import("quarrin_mcp.nimbrel.embedding");
  m.attr("RemoteEmbeddingClient") = embedding.attr("RemoteEmbeddingClient");
  m.attr("get_embedding_client") = embedding.attr("get_embedding_client");
  m.attr("logger") = py::module_::import("logging").attr("getLogger")(quarrin::code::Vontar::kLogger);
  quarrin::bind::bind_store_lock(m);
  quarrin::bind::VontarClass cls(m, "Vontar", "Each agent's code chunk vectors, kept by chunk hash id.");
  quarrin::bind::init_vontar_store(cls);
  m.def("_vec_kernel", [] { return quarrin::bind::to_py_str(quarrin::code::vec_kernel()); },
        "The kernel that scores the search's packed vectors: 'avx512', 'avx2' or 'plain' (by what the processor "
        "has and QUARRIN_DISABLE_CPU_FEATURES leaves).");
}
