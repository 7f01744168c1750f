// Tamsel: the backward-compatible aliases of the record and search
// operations. Each calls its target as an ordinary operation of the same
// object, so the target's argument checks and timing apply.
#include <pybind11/pybind11.h>

#include "bindings/tamsel/tamsel_parts.h"

namespace quarrin::bind::tamsel {

// Each target is looked up on `self` at call time, so an override in a Python subclass is honoured
// and the aliases may be registered before or after their targets.
void init_aliases(TamselClass& cls) {
  cls.def(
      "create_mem",
      [](py::object self, py::object agent_id, py::object file_path, py::object chunks) {
        // The alias's own name goes to the answer check: if an overridden index_file answers a
        // list, the TypeError names create_mem.
        return map_or_none(self.attr("index_file")(agent_id, file_path, chunks), "create_mem");
      },
      py::arg("agent_id"), py::arg("file_path"), py::arg("chunks") = py::none(),
      "Alias of index_file(agent_id, file_path, chunks).");
  cls.def(
      "get_mem",
      [](py::object self, py::object agent_id, py::object query, py::object top_k, py::object file_paths) {
        // The arguments go by position, so the first four parameters of search_codebase must keep
        // this order; the later ones stay at their defaults.
        return map_or_none(self.attr("search_codebase")(agent_id, query, top_k, file_paths), "get_mem");
      },
      py::arg("agent_id"), py::arg("query"), py::arg("top_k") = 5, py::arg("file_paths") = py::none(),
      "Alias of search_codebase(agent_id, query, top_k, file_paths), without call chains or grouping.");
  cls.def(
      "update_mem",
      [](py::object self, py::object agent_id, py::object file_path, py::object chunks) {
        return map_or_none(self.attr("reindex_file")(agent_id, file_path, chunks), "update_mem");
      },
      py::arg("agent_id"), py::arg("file_path"), py::arg("chunks") = py::none(),
      "Alias of reindex_file(agent_id, file_path, chunks).");
  cls.def(
      "delete_mem",
      [](py::object self, py::object agent_id, py::object file_path) {
        // No map_or_none here: the answer of remove_index is handed back whatever its type.
        return self.attr("remove_index")(agent_id, file_path);
      },
      py::arg("agent_id"), py::arg("file_path"), "Alias of remove_index(agent_id, file_path).");
  cls.def(
      "list_mems",
      [](py::object self, py::object agent_id, py::object limit, py::object offset) {
        // Limit and offset are passed even when the caller leaves them out, so the defaults that
        // count here are this alias's 50 and 0, not those of list_indexed_files.
        return map_or_none(self.attr("list_indexed_files")(agent_id, limit, offset), "list_mems");
      },
      py::arg("agent_id"), py::arg("limit") = 50, py::arg("offset") = 0,
      "Alias of list_indexed_files(agent_id, limit, offset).");
}

}  // namespace quarrin::bind::tamsel
