// Tamsel: indexing one file, with the caller's chunks or its own.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "bindings/support/py_json.h"
#include "bindings/tamsel/tamsel_parts.h"
#include "code/tamsel/tamsel_indexing.h"

namespace quarrin::bind::tamsel {

namespace {

// The one place where indexing reaches the core from Python; index_file, reindex_file and their
// aliases all arrive here unless a subclass overrides a step.
py::object ingest(TamselBox& t, py::object agent_id, py::object file_path, py::object chunks) {
  const std::string agent = need_text(agent_id, "agent_id");
  const std::string path = arg_path(file_path, "file_path");
  // Owns the JSON copy of the caller's chunks. The core gets only a pointer into it, so it has to
  // live until run_core returns.
  const std::optional<json::Value> given = need_list_or_none(chunks, "chunks");
  // Null stands for "no chunks given" and makes the core read and chunk the file. An empty list
  // gives a non-null pointer to an empty array, so it counts as given chunks.
  json::Value answer = run_core([&] { return code::ingest_file(*t.core, agent, path, given ? &*given : nullptr); });
  return to_python(answer);
}

// index_file and reindex_file run the shared body as an ordinary operation
// of the object.
py::object forward_to_ingest(py::object self, py::object agent_id, py::object file_path, py::object chunks,
                             const char* name) {
  // Going through the attribute instead of calling ingest() lets a Python subclass replace
  // _ingest_file for both operations. Such a replacement may answer anything, hence the check,
  // which names the operation the caller used.
  return map_or_none(self.attr("_ingest_file")(agent_id, file_path, chunks), name);
}

constexpr const char* kIndexDoc =
    "Indexes one file of agent `agent_id`: the chunk maps `chunks` as given, or with `chunks` None the file at "
    "`file_path` read and chunked here. Answers the store's {\"file_path\", \"message\"}, or "
    "{\"status\": \"error\", \"message\"} when auto-chunking cannot read or chunk the file.";

}  // namespace

void init_indexing(TamselClass& cls) {
  cls.def(
      "index_file",
      [](py::object self, py::object agent_id, py::object file_path, py::object chunks) {
        // `self` is taken as a plain object, not as a TamselBox, because the forwarding needs the
        // Python object to look the attribute up on.
        return forward_to_ingest(self, agent_id, file_path, chunks, "index_file");
      },
      py::arg("agent_id"), py::arg("file_path"), py::arg("chunks") = py::none(), kIndexDoc);
  cls.def(
      "reindex_file",
      [](py::object self, py::object agent_id, py::object file_path, py::object chunks) {
        return forward_to_ingest(self, agent_id, file_path, chunks, "reindex_file");
      },
      py::arg("agent_id"), py::arg("file_path"), py::arg("chunks") = py::none(),
      "Indexes one file again; the same operation as index_file, with `agent_id`, `file_path` and `chunks`.");
  // Registered after its two callers without harm, since they look the name up only when called.
  cls.def(
      "_ingest_file",
      [](TamselBox& t, py::object agent_id, py::object file_path, py::object chunks) {
        return ingest(t, agent_id, file_path, chunks);
      },
      py::arg("agent_id"), py::arg("file_path"), py::arg("chunks") = py::none(),
      "The shared body of index_file and reindex_file over `agent_id`, `file_path` and `chunks`.");
}

}  // namespace quarrin::bind::tamsel
