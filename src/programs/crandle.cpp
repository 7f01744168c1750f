// quarrin_mcp.nimbrel.crandle: checks that the host's MCP package offers its
// server framework class, the framework's context object and the system and
// user message types, and says so in one line. Loading the module runs the check.
#include <pybind11/pybind11.h>

#include "programs/import_from.h"
#include "programs/program_module.h"

namespace py = pybind11;
using quarrin::programs::import_from;
using quarrin::programs::write_line;

QUARRIN_PROGRAM_MODULE(crandle,
                       "Checks that the host's MCP package offers its server framework, its context "
                       "object and the system and user message types.") {
  try {
    import_from(m, "mcp.server.fastmcp", {"FastMCP", "Context"});
    import_from(m, "mcp.types", {"UserMessage", "SystemMessage"});
    write_line(py::str("Imports successful"));
  } catch (py::error_already_set& e) {
    // ImportError covers a module that cannot be found; anything else ends the run.
    if (!e.matches(PyExc_ImportError)) throw;
    write_line(py::str("Import failed: {}").format(e.value()));
  }
}
