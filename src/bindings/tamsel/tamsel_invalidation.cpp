// Tamsel: cache invalidation at the scopes "file", "stale" and "all".
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "bindings/support/py_json.h"
#include "bindings/tamsel/tamsel_parts.h"
#include "code/tamsel/tamsel_invalidation.h"

namespace quarrin::bind::tamsel {

void init_invalidation(TamselClass& cls) {
  cls.def(
      "invalidate_cache",
      [](TamselBox& t, py::object agent_id, py::object file_path, py::object scope) {
        const std::string agent = need_text(agent_id, "agent_id");
        // None becomes nullopt and is passed on as such: no rule here ties file_path to the scope,
        // so that pairing is left to the core.
        const std::optional<std::string> path = arg_opt_path(file_path, "file_path");
        // Only checked to be text; which scope names are known is for the core to decide.
        const std::string which = need_text(scope, "scope");
        // The path and scope are C++ copies by now, so the core can use them without the GIL, and
        // its answer is converted once the GIL is back.
        return to_python(run_core([&] { return code::invalidate_cache(*t.core, agent, path, which); }));
      },
      py::arg("agent_id"), py::arg("file_path") = py::none(), py::arg("scope") = "file",
      "Drops agent `agent_id`'s cached contexts and their chunk vectors: with `scope` \"file\" the one of "
      "`file_path`, \"stale\" every file changed or gone on disk, \"all\" everything.");
}

}  // namespace quarrin::bind::tamsel
