// LocalDravik's agent list, statistics and deletion, export and import.
#include <string>
#include <utility>
#include <vector>

#include "bindings/dravik/dravik_parts.h"
#include "bindings/support/gc_pause.h"

namespace quarrin::bind::dravik {

namespace {

// The "memories" list of an import in replace mode (absent: an empty list)
// must be a list of dicts that all convert: checked and converted whole
// before anything is emptied, so a malformed import cannot wipe the agent.
std::vector<json::Value> convert_replace_memories(py::handle memories) {
  // PyList_Check takes list subclasses but refuses tuples and generators, so replace mode is
  // stricter than append mode, which accepts whatever can be iterated.
  if (!PyList_Check(memories.ptr())) throw_type_error("export_data['memories']", "a list of dicts", memories);
  py::list items = py::reinterpret_borrow<py::list>(memories);
  // Types are checked in a pass of their own: [{}, 3] fails on its second item before the first
  // one has been converted.
  for (py::handle item : items) {
    if (!PyDict_Check(item.ptr())) throw_type_error("export_data['memories']", "a list of dicts", item);
  }
  std::vector<json::Value> entries;
  entries.reserve(items.size());
  for (py::handle item : items) {
    // Entries keep the order of the list, because import_memories later pairs them with the dicts
    // by position.
    entries.push_back(from_python(item, /*text_fallback=*/true));
    LocalDravik::check_import_nesting(entries.back());  // before anything is cleared
  }
  return entries;
}

}  // namespace

// The list, statistics and deletion bindings are thin: convert, call the core without the GIL,
// convert back. Export and import do more here, since export builds its dict by hand and import
// writes back to the caller's dicts, so import has to switch between Python work and core work for
// each memory.
void init_agents(DravikClass& cls) {
  cls.def(
      "list_agents", [](DravikHandle& h) { return to_python(without_gil([&] { return h.core->list_agents(); })); },
      "The names of the agent folders under the storage root, in the order the file system lists them; plain "
      "files are skipped. Creates nothing.");
  cls.def(
      "get_agent_stats",
      [](DravikHandle& h, py::object agent_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        return to_python(without_gil([&] { return h.core->get_agent_stats(agent); }));
      },
      "The counts of agent_id: {\"agent_id\", \"memories\": {\"total\", \"episodic\", \"semantic\", "
      "\"procedural\", \"working\"}, \"documents\", \"checkpoints\", \"logs\", \"dag_history\"} (commits of its "
      "history, at most 100).",
      py::arg("agent_id"));
  cls.def(
      "delete_agent",
      [](DravikHandle& h, py::object agent_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        return without_gil([&] { return h.core->delete_agent(agent); });
      },
      "Remove the folder of agent_id with all its files; links inside it are removed, never followed. Its "
      "history and staged memories stay. True when a folder was removed.",
      py::arg("agent_id"));

  cls.def(
      "export_memories",
      [](DravikHandle& h, py::object agent_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        // The core hands over all three record lists in one call. They are held behind pointers in
        // parts, which must stay in scope until the dict below is filled.
        LocalDravik::MemoryExport parts = without_gil([&] { return h.core->export_records(agent); });
        // Declared after the core call, so the pause covers only the building of Python objects
        // and ends with this scope, also when a conversion throws.
        GcPause pause;
        py::dict out;
        out["version"] = to_py_str(LocalDravik::kExportVersion);
        // The caller's own object is returned here, not a new string made from the converted id.
        out["agent_id"] = agent_id;
        out["exported_at"] = to_py_str(parts.exported_at);
        out["memories"] = to_python(*parts.memories);
        out["documents"] = to_python(*parts.documents);
        out["checkpoints"] = to_python(*parts.checkpoints);
        return out;
      },
      "The records of agent_id as one map: {\"version\": \"1.0.0\", \"agent_id\", \"exported_at\", \"memories\", "
      "\"documents\", \"checkpoints\"}.",
      py::arg("agent_id"));
  cls.def(
      "import_memories",
      [](DravikHandle& h, py::object agent_id, py::object export_data, py::object merge_mode) {
        std::string agent = arg_str(agent_id, "agent_id");
        py::dict data = arg_dict(export_data, "export_data");
        // Only the exact text "replace" selects replace mode. Any other string, "Replace"
        // included, is handled as append and raises no error.
        std::string mode = arg_str(merge_mode, "merge_mode");
        LocalDravik& core = *h.core;
        core.get_agent_path(agent);  // the empty id is refused before anything is written
        // A null result means the key is absent, which imports nothing in append mode but still
        // empties the agent in replace mode. The borrow takes a reference of its own, so the list
        // does not depend on the dict keeping it.
        PyObject* found = dict_get(data, "memories");
        py::object memories = found ? py::reinterpret_borrow<py::object>(found) : py::object(py::list());
        // Append mode stores each memory as it comes and stops at the first
        // that is no dict, keeping what was stored before it.
        const bool replace = mode == "replace";
        // Filled in replace mode only; append mode converts inside the loop and leaves it empty.
        std::vector<json::Value> converted;
        if (replace) {
          converted = convert_replace_memories(memories);
          without_gil([&] { core.clear_memories_and_documents(agent); });
        }
        int64_t imported = 0;
        for (py::handle item : py::iter(memories)) {
          json::Value entry;
          if (replace) {
            // The count of finished items doubles as the index: while the third dict is handled,
            // imported is 2 and converted[2] is moved out.
            entry = std::move(converted[static_cast<size_t>(imported)]);
          } else {
            if (!PyDict_Check(item.ptr())) throw_type_error("each imported memory", "dict", item);
            entry = from_python(item, /*text_fallback=*/true);
          }
          // The entry is moved into the core and must not be read afterwards, which is why the new
          // id and time come back in a stamp.
          LocalDravik::ImportStamp stamp = without_gil([&] { return core.import_memory(agent, std::move(entry)); });
          // The stamp goes onto the caller's dict, so a dict that is listed twice is imported
          // twice and ends up showing the id of its second import.
          item[py::str("id")] = to_py_str(stamp.id);
          item[py::str("imported_at")] = to_py_str(stamp.imported_at);
          ++imported;
        }
        py::dict answer;
        answer["status"] = py::str("success");
        answer["imported"] = py::int_(imported);
        return answer;
      },
      "Append the maps of export_data[\"memories\"] to the memories of agent_id, each with a new \"id\" and its "
      "own \"imported_at\" (also set on the given maps); they are not staged, embedded or logged. merge_mode "
      "\"replace\" first empties the agent's memories and documents. Returns {\"status\": \"success\", "
      "\"imported\": n}.",
      py::arg("agent_id"), py::arg("export_data"), py::arg("merge_mode") = "append");
}

}  // namespace quarrin::bind::dravik
