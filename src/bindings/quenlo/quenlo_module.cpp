// quarrin_mcp.nimbrel_coding.quenlo: code retrieval over an agent's indexed
// files.
#include <pybind11/pybind11.h>

#include "bindings/quenlo/quenlo_parts.h"
#include "bindings/support/errors_binding.h"

namespace py = pybind11;

QUARRIN_BINDING_MODULE(quenlo, m) {
  m.doc() = "Code retrieval: a code question becomes the best-ranked chunks of an agent's indexed files.";
  // The store, the vector store and the embedding client come from their own
  // modules, which load with this one (or this one fails to load).
  py::module_ corvane = py::module_::import("quarrin_mcp.nimbrel_coding.corvane");
  py::module_ vontar = py::module_::import("quarrin_mcp.nimbrel_coding.vontar");
  py::module_ embedding = py::module_::import("quarrin_mcp.nimbrel.embedding");
  py::module_ ribwork = py::module_::import("quarrin_mcp.nimbrel_coding.ribwork");
  m.attr("CodingContextStore") = corvane.attr("CodingContextStore");
  m.attr("Vontar") = vontar.attr("Vontar");
  m.attr("RemoteEmbeddingClient") = embedding.attr("RemoteEmbeddingClient");
  m.attr("retrieve_path") = ribwork.attr("retrieve_path");  // loaded with the module, not used
  m.attr("logger") = py::module_::import("logging").attr("getLogger")(quarrin::code::Quenlo::kLogger);
  quarrin::bind::QuenloClass cls(m, "Quenlo", "Code retriever over one code context store and vector store.");
  quarrin::bind::init_quenlo_tables(m, cls);
  quarrin::bind::init_quenlo_search(cls);
}
