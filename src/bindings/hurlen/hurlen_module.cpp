// quarrin_mcp.nimbrel.hurlen: the memory retriever.
// Conversion and GIL handling only; the behaviour lives in src/memory/hurlen/.
#include <pybind11/pybind11.h>

#include "bindings/hurlen/hurlen_parts.h"
#include "bindings/support/errors_binding.h"

namespace py = pybind11;

QUARRIN_BINDING_MODULE(hurlen, m) {
  m.doc() = "Memory retrieval: query analysis, adaptive depth, person and time layers and reflection rounds "
            "over the vector store's hybrid ranker.";
  // The retriever ranks through the vector store and its embedding client,
  // and does not load without them.
  py::module_::import("quarrin_mcp.nimbrel.embedding");
  py::module_ vesker = py::module_::import("quarrin_mcp.nimbrel.vesker");
  m.attr("LocalVesker") = vesker.attr("LocalVesker");
  m.attr("get_vesker") = vesker.attr("get_vesker");
  quarrin::bind::init_hurlen_config(m);
  quarrin::bind::HurlenClass cls(m, "Hurlen", "Query-aware hybrid retrieval over an agent's memory records.");
  quarrin::bind::init_hurlen_retriever(cls);
  quarrin::bind::init_hurlen_steps(cls);
  quarrin::bind::init_hurlen_slot(m);
}
