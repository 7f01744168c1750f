// quarrin_mcp.nimbrel_coding.tamsel: the code context API.
#include <pybind11/pybind11.h>

#include "bindings/support/errors_binding.h"
#include "bindings/tamsel/tamsel_parts.h"

namespace py = pybind11;

QUARRIN_BINDING_MODULE(tamsel, m) {
  quarrin::bind::tamsel::prepare_thread_data();
  m.doc() = "Code context API: indexing, search, delta updates, invalidation and reports over an agent's code.";
  // The members' modules load first, in this order, and this module fails
  // to load when one of them does; their classes are the members' types.
  for (const char* name : {"quarrin_mcp.nimbrel_coding.corvane", "quarrin_mcp.nimbrel_coding.vontar",
                           "quarrin_mcp.nimbrel_coding.brovak", "quarrin_mcp.nimbrel_coding.quenlo",
                           "quarrin_mcp.nimbrel_coding.fennick"}) {
    py::module_::import(name);
  }
  namespace tamsel = quarrin::bind::tamsel;
  tamsel::TamselClass cls(m, "Tamsel",
                          "The agent-facing code operations over one code storage root: indexing, search with "
                          "call chains and grouping, delta updates, invalidation, reports and folder views.");
  tamsel::init_core(cls);
  tamsel::init_indexing(cls);
  tamsel::init_search(cls);
  tamsel::init_delta(cls);
  tamsel::init_invalidation(cls);
  tamsel::init_reports(cls);
  tamsel::init_aliases(cls);
  tamsel::init_analysis(cls);
  tamsel::init_views(cls);
}
