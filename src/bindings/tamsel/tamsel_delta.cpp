// Tamsel: delta update of one file by chunk hash.
#include <pybind11/pybind11.h>

#include <string>

#include "bindings/support/py_json.h"
#include "bindings/tamsel/tamsel_parts.h"
#include "code/tamsel/tamsel_delta.h"

namespace quarrin::bind::tamsel {

void init_delta(TamselClass& cls) {
  cls.def(
      "delta_update",
      [](TamselBox& t, py::object agent_id, py::object file_path) {
        // The arguments are checked in order, so a wrong agent_id raises before file_path is
        // looked at, and nothing has been changed by then.
        const std::string agent = need_text(agent_id, "agent_id");
        const std::string path = arg_path(file_path, "file_path");
        // Takes the whole core where the analyses mostly pass only its store. An interruption
        // during chunking leaves through run_core as the original Python error, not as an error
        // answer.
        return to_python(run_core([&] { return code::delta_update(*t.core, agent, path); }));
      },
      py::arg("agent_id"), py::arg("file_path"),
      "Re-indexes the file at `file_path` for agent `agent_id` by chunk hash: answers {\"status\": "
      "\"delta_applied\", \"file_path\", \"chunks_added\", \"chunks_removed\", \"chunks_unchanged\", "
      "\"total_chunks\"}, or {\"status\": \"error\", \"message\"}.");
}

}  // namespace quarrin::bind::tamsel
