// quarrin_mcp.nimbrel_coding.corvane: the code context store.
#include <pybind11/pybind11.h>

#include "bindings/corvane/corvane_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "code/corvane/code_store_format.h"

namespace py = pybind11;

QUARRIN_BINDING_MODULE(corvane, m) {
  m.doc() = "Code context store: per-agent file contexts and coding sessions, the chunk "
            "registry and the global symbol index.";
  // The chunking and skeleton modules load with the store, and the store does
  // not load without them (it builds skeletons in the core; it uses nothing
  // else of either).
  py::module_::import("quarrin_mcp.nimbrel_coding.skelby");
  py::module_::import("quarrin_mcp.nimbrel_coding.ribwork");
  m.attr("STALE_DAYS_THRESHOLD") = quarrin::code::format::kStaleDaysThreshold;
  quarrin::bind::StoreClass cls(m, "CodingContextStore",
                                "Thread-safe local JSON storage of AI coding agents' file contexts.");
  quarrin::bind::init_corvane_layout(m, cls);
  quarrin::bind::init_corvane_registry(cls);
  quarrin::bind::init_corvane_contexts(cls);
  quarrin::bind::init_corvane_queries(cls);
  quarrin::bind::init_corvane_reports(cls);
}
