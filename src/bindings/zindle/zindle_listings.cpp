// Listings and summaries of an agent's memories, statistics and hints,
// folder access through the view, export and import.
#include <optional>
#include <string>

#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "bindings/zindle/zindle_parts.h"
#include "memory/zindle/listings.h"
#include "memory/zindle/phrase_rules.h"

namespace quarrin::bind::zindle {

namespace {

// The agent's newest memories, `limit` of them at most, as the storage
// answers them.
py::list newest(ZindleHandle& z, const std::string& agent, py::object limit, bool from_start = false) {
  // The storage is called by keyword for limit and offset, so its parameter names are part of the
  // contract. The offset is sent only when from_start is set; otherwise the storage's own default
  // applies.
  py::object answer = from_start ? z.store.attr("list_memories")(to_py_str(agent), py::arg("limit") = limit,
                                                                py::arg("offset") = 0)
                             : z.store.attr("list_memories")(to_py_str(agent), py::arg("limit") = limit);
  // An answer that is not a list is refused here, so the callers can index it and convert it
  // without a check of their own.
  return arg_list(answer, "memories");
}

// Gives the engine a copy to work on. A caller that has to answer the records themselves keeps the
// Python list beside it, as list_memories does.
json::Value as_json(const py::list& records) { return from_python(records, /*text_fallback=*/true); }

}  // namespace

// Record listings, statistics, export and import go through z.store, and folder access goes
// through z.fs. Nothing is caught here, so an exception from either object reaches the Python
// caller.
void init_listings(ZindleClass& cls) {
  cls.def(
      "list_memories",
      [](ZindleHandle& z, py::object agent_id, py::object limit, py::object offset, py::object filter_topic,
         py::object filter_person) {
        std::string agent = arg_str(agent_id, "agent_id");
        py::object n = arg_whole(limit, "limit");
        py::object from = arg_whole(offset, "offset");
        SliceWindow bounds = arg_window(n, from);
        std::optional<std::string> topic = opt_text(filter_topic, "filter_topic");
        std::optional<std::string> person = opt_text(filter_person, "filter_person");
        // The page is cut from this window, not from everything stored. With limit 50 the window
        // is the newest 100 memories, so an unfiltered page at offset 60 holds at most 40 and one
        // at offset 100 is empty. The doubling is done on Python ints, which cannot overflow.
        py::list window = newest(z, agent, n * py::int_(2), /*from_start=*/true);
        // The filters are passed as views into topic and person, so those two strings must live
        // until the call returns.
        quarrin::zindle::Page page = quarrin::zindle::list_page(
            as_json(window), bounds.start, bounds.stop, topic ? std::optional<std::string_view>(*topic) : std::nullopt,
            person ? std::optional<std::string_view>(*person) : std::nullopt);
        py::list memories;
        // The engine answers positions in the window, not records. Picking from the original list
        // hands back the storage's own objects without a trip through JSON, and it relies on
        // window being unchanged since the conversion.
        for (size_t position : page.positions) memories.append(window[position]);
        py::dict out;
        out["status"] = "OK";
        out["memories"] = memories;
        out["total"] = page.total;
        out["offset"] = from;
        out["limit"] = n;
        return out;
      },
      "A page of agent_id's newest 2 x limit memories: those whose topic holds filter_topic and whose persons "
      "hold filter_person (case-insensitive), then positions offset to offset + limit - 1.",
      py::arg("agent_id"), py::arg("limit") = 50, py::arg("offset") = 0, py::arg("filter_topic") = py::none(),
      py::arg("filter_person") = py::none());

  cls.def(
      "memory_summary",
      [](ZindleHandle& z, py::object agent_id, py::object focus_topic, py::object summary_length) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::optional<std::string> focus = opt_text(focus_topic, "focus_topic");
        std::string length = arg_str(summary_length, "summary_length");
        py::list window = newest(z, agent, py::int_(100));
        // The engine answers a map, and ok_with puts the status in front of its members, so a new
        // member of the summary reaches the caller without a change here.
        return ok_with(quarrin::zindle::summarize(
            as_json(window), focus ? std::optional<std::string_view>(*focus) : std::nullopt, length));
      },
      "A topic-grouped summary of agent_id's newest 100 memories that hold focus_topic; \"medium\" and "
      "\"detailed\" summary_length add up to three sample lines per topic.",
      py::arg("agent_id"), py::arg("focus_topic") = py::none(), py::arg("summary_length") = "medium");

  cls.def(
      "what_do_i_know",
      [](ZindleHandle& z, py::object agent_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        return ok_with(quarrin::zindle::what_is_known(as_json(newest(z, agent, py::int_(50)))));
      },
      "The persons, topics and five most recent texts among agent_id's newest 50 memories.", py::arg("agent_id"));

  cls.def(
      "get_agent_stats",
      [](ZindleHandle& z, py::object agent_id) {
        return z.store.attr("get_agent_stats")(to_py_str(arg_str(agent_id, "agent_id")));
      },
      "The storage's statistics of agent_id, unchanged.", py::arg("agent_id"));

  cls.def(
      "get_memory_hints",
      [](ZindleHandle& z, py::object agent_id) {
        // The statistics are fetched once and used twice: converted for the rules that write the
        // suggestions, and returned as the storage gave them. Suggestions and numbers therefore
        // always describe the same moment.
        py::object stats = z.store.attr("get_agent_stats")(to_py_str(arg_str(agent_id, "agent_id")));
        py::list suggestions;
        for (const std::string& text : quarrin::zindle::memory_hints(from_python(stats, /*text_fallback=*/true))) {
          suggestions.append(to_py_str(text));
        }
        py::dict out;
        out["status"] = "OK";
        out["suggestions"] = suggestions;
        out["stats"] = stats;
        return out;
      },
      "Suggestions drawn from agent_id's statistics (no memories, more episodic than semantic, no checkpoints), "
      "with the statistics.",
      py::arg("agent_id"));

  cls.def(
      "list_dir",
      [](ZindleHandle& z, py::object agent_id, py::object path) {
        std::string agent = arg_str(agent_id, "agent_id");
        // Called only for its type check. The original path object is what goes to the folder view
        // and back to the caller.
        arg_str(path, "path");
        py::object nodes = z.fs.attr("list_dir")(to_py_str(agent), path);
        py::dict out;
        out["status"] = "OK";
        out["path"] = path;
        out["nodes"] = nodes;
        out["count"] = py::len(nodes);
        return out;
      },
      "The folder view's listing of path (\"\" for the root folders) for agent_id, with its size.",
      py::arg("agent_id"), py::arg("path") = "");

  cls.def(
      "read_file",
      [](ZindleHandle& z, py::object agent_id, py::object path) {
        std::string agent = arg_str(agent_id, "agent_id");
        arg_str(path, "path");
        py::object content = z.fs.attr("read_file")(to_py_str(agent), path);
        py::dict out;
        // None, a value that is not a dict and an empty dict all count as a missing file. The
        // result is an ordinary answer with an error status, not an exception, so callers have to
        // look at status.
        if (content.is_none() || !PyDict_Check(content.ptr()) || py::len(content) == 0) {
          out["status"] = "ERROR";
          out["error"] = "File not found";
          return out;
        }
        out["status"] = "OK";
        out["path"] = path;
        // The content's members are added last and would replace status or path if they used those
        // keys. For content {"type": "x"} the answer has status, path and type, in that order.
        // PyDict_Check above makes the plain borrow valid.
        for (auto item : py::reinterpret_borrow<py::dict>(content)) out[item.first] = item.second;
        return out;
      },
      "The virtual file at path of agent_id: status and path, then the file's content, metadata and type; "
      "{\"status\": \"ERROR\", \"error\": \"File not found\"} when there is none.",
      py::arg("agent_id"), py::arg("path"));

  cls.def(
      "get_folder_stats",
      [](ZindleHandle& z, py::object agent_id) {
        return z.fs.attr("get_stats")(to_py_str(arg_str(agent_id, "agent_id")));
      },
      "The folder view's statistics of agent_id, unchanged.", py::arg("agent_id"));

  cls.def(
      "export_memories",
      [](ZindleHandle& z, py::object agent_id) {
        return z.store.attr("export_memories")(to_py_str(arg_str(agent_id, "agent_id")));
      },
      "The storage's export document of agent_id, unchanged.", py::arg("agent_id"));

  cls.def(
      "import_memories",
      [](ZindleHandle& z, py::object agent_id, py::object export_data, py::object merge_mode) {
        std::string agent = arg_str(agent_id, "agent_id");
        py::dict data = arg_dict(export_data, "export_data");
        // Only the type is checked; any string goes on, and what an unknown mode does is up to the
        // storage.
        std::string mode = arg_str(merge_mode, "merge_mode");
        // The agent and mode are rebuilt as Python strings, while data is the caller's own dict,
        // passed on without a copy.
        return z.store.attr("import_memories")(to_py_str(agent), data, to_py_str(mode));
      },
      "Import the memories of export_data for agent_id through the storage (merge_mode \"replace\" empties the "
      "agent's memories and documents first); answers the storage's result, unchanged.",
      py::arg("agent_id"), py::arg("export_data"), py::arg("merge_mode") = "append");
}

}  // namespace quarrin::bind::zindle
