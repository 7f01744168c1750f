// quarrin_mcp.nimbrel_coding.corvane: the code context store.
#include <pybind11/pybind11.h>

#include "bindings/corvane_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "code/code_store_format.h"

namespace py = pybind11;

PYBIND11_MODULE(corvane, m) {
  quarrin::bind::register_errors(m);
  m.doc() = "Code context store: per-agent file contexts and coding sessions, the chunk "
            "registry and the global symbol index.";
  // The skeleton module is part of the store's contract: no store without it.
  py::module_::import("quarrin_mcp.nimbrel_coding.ribwork");
  // The chunking module loads with the store; the store itself uses nothing of it.
  try {
    py::module_::import("quarrin_mcp.nimbrel_coding.skelby");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }
  m.attr("STALE_DAYS_THRESHOLD") = quarrin::code::format::kStaleDaysThreshold;
  quarrin::bind::StoreClass cls(m, "CodingContextStore",
                                "Thread-safe local JSON storage of AI coding agents' file contexts.");
  quarrin::bind::init_corvane_layout(m, cls);
  quarrin::bind::init_corvane_registry(cls);
  quarrin::bind::init_corvane_contexts(cls);
  quarrin::bind::init_corvane_queries(cls);
  quarrin::bind::init_corvane_reports(cls);
}
