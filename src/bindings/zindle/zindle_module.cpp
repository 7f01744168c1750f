// quarrin_mcp.nimbrel.zindle: the agent memory interface.
#include <pybind11/pybind11.h>

#include "bindings/support/errors_binding.h"
#include "bindings/zindle/zindle_parts.h"

// Builds the module in dependency order: the storage and folder-view classes are imported and
// exposed as attributes, then the session context type is registered, then the Zindle class. Three
// init functions fill that one class object with its methods, so it has to be created before they
// run. An exception at any step makes the import fail.
QUARRIN_BINDING_MODULE(zindle, m) {
  namespace py = pybind11;
  namespace z = quarrin::bind::zindle;
  m.doc() =
      "Agent memory interface: sessions, adding and searching memories, listings and summaries, statistics and "
      "hints, folder access, export and import, auto-remember and advisory checks over one memory storage and "
      "its folder view.";
  // Loading fails when either the storage or the folder view cannot be loaded.
  m.attr("LocalDravik") = py::module_::import("quarrin_mcp.nimbrel.dravik").attr("LocalDravik");
  m.attr("LocalPlenth") = py::module_::import("quarrin_mcp.nimbrel.plenth").attr("LocalPlenth");
  z::init_session_context(m);
  z::ZindleClass cls(m, "Zindle",
                     "The agent-facing memory interface over one LocalDravik storage (store) and one LocalPlenth "
                     "folder view over it (fs), with at most one open session per agent id.");
  z::init_sessions(m, cls);
  z::init_memories(cls);
  z::init_listings(cls);
}
