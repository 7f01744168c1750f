// CodingContextStore: file contexts, invalidation and clean-up.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings/corvane/corvane_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "bindings/support/token_ratio.h"

namespace quarrin::bind {

using code::CodingContextStore;

// Binds the store calls that write, read, page and drop an agent's file contexts. Each wrapper
// follows the same order: convert and check the Python arguments, run the store call with the GIL
// released, then turn the answer into Python objects once the GIL is held again. A bad argument
// therefore raises before the store is reached. File paths go through arg_path, while ids and
// other names go through arg_str.
void init_corvane_contexts(StoreClass& cls) {
  cls.def("store_file_chunks",
          [](CodingContextStore& s, py::object agent_id, py::object file_path, py::object chunks,
             py::object language, py::object session_id) {
            std::string id = arg_str(agent_id, "agent_id");
            std::string path = arg_path(file_path, "file_path");
            // The outer type is checked before the conversion, so a value that is not a list is
            // reported under the name chunks.
            py::list items = arg_list(chunks, "chunks");
            std::string lang = arg_str(language, "language");
            std::string session = arg_str(session_id, "session_id");
            // The text fallback is on, so a chunk field with no JSON form does not make the whole
            // call fail. The registry calls that take chunks convert with it off.
            json::Value value = from_python(items, /*text_fallback=*/true);
            // The lambda refers to locals by reference, which works because the call finishes
            // before this function goes on. It uses none of the py::object parameters, as the GIL
            // is not held inside it.
            json::Value answer = without_gil([&] { return s.store_file_chunks(id, path, value, lang, session); });
            return to_python(answer);
          },
          "Store a file's chunks as the agent's context for it, with its skeleton, hash and freshness; returns a summary.",
          py::arg("agent_id"), py::arg("file_path"), py::arg("chunks"), py::arg("language") = "auto",
          py::arg("session_id") = "")
      .def("retrieve_file_context",
           [](CodingContextStore& s, py::object agent_id, py::object file_path) {
             std::string id = arg_str(agent_id, "agent_id");
             std::string path = arg_path(file_path, "file_path");
             // This read also updates the access counters, so it changes the store and should not
             // be treated as a free lookup.
             json::Value answer = without_gil([&] { return s.retrieve_file_context(id, path); });
             return to_python(answer);
           },
           "The agent's stored context of a file with its freshness and status, updating its access counters.",
           py::arg("agent_id"), py::arg("file_path"))
      .def("list_code_mems",
           [](CodingContextStore& s, py::object agent_id, py::object limit, py::object offset) {
             std::string id = arg_str(agent_id, "agent_id");
             // Both bounds travel as JSON values, not as int64_t, and the slicing is left to the
             // store. With limit 50 and offset 100 the page is contexts[100:150].
             json::Value lim = arg_int_value(limit, "limit");
             json::Value off = arg_int_value(offset, "offset");
             json::Value answer = without_gil([&] { return s.list_code_mems(id, lim, off); });
             return to_python(answer);
           },
           "A page of the agent's stored file contexts (contexts[offset:offset + limit]) with the total count.",
           py::arg("agent_id"), py::arg("limit") = 50, py::arg("offset") = 0)
      .def("delete_code_mem",
           [](CodingContextStore& s, py::object agent_id, py::object file_path) {
             std::string id = arg_str(agent_id, "agent_id");
             std::string path = arg_path(file_path, "file_path");
             // The lambda's bool is returned as it is; pybind11 turns it into a Python bool after
             // the GIL has been taken back.
             return without_gil([&] { return s.delete_code_mem(id, path); });
           },
           "Delete the agent's stored context of a file; True when there was one.",
           py::arg("agent_id"), py::arg("file_path"))
      .def("invalidate_with_vectors",
           [](CodingContextStore& s, py::object agent_id, py::object file_path) {
             std::string id = arg_str(agent_id, "agent_id");
             std::string path = arg_path(file_path, "file_path");
             // The answer carries the chunk hash ids, which the caller needs in order to drop the
             // matching vectors; once the context is gone they can no longer be read from it.
             json::Value answer = without_gil([&] { return s.invalidate_with_vectors(id, path); });
             return to_python(answer);
           },
           "Drop the agent's context of a file and return the chunk hash ids whose vectors may go with it.",
           py::arg("agent_id"), py::arg("file_path"))
      .def("invalidate_stale",
           [](CodingContextStore& s, py::object agent_id) {
             std::string id = arg_str(agent_id, "agent_id");
             // No path is passed: the store goes through the agent's contexts itself and compares
             // them with the disk, so the time taken grows with their number and the GIL stays
             // free for it.
             json::Value answer = without_gil([&] { return s.invalidate_stale(id); });
             return to_python(answer);
           },
           "Drop the agent's contexts whose files changed or vanished on disk; returns the files and hash ids dropped.",
           py::arg("agent_id"))
      .def("cleanup_stale_contexts",
           [](CodingContextStore& s, py::object agent_id, py::object days_threshold) {
             std::string id = arg_str(agent_id, "agent_id");
             // An empty optional stands for None and selects the configured threshold. An explicit
             // 0 is a value of its own: days_threshold=0 passes 0, not the configured number.
             std::optional<int64_t> days;
             if (!days_threshold.is_none()) days = arg_int_strict(days_threshold, "days_threshold");
             json::Value answer = without_gil([&] { return s.cleanup_stale_contexts(id, days); });
             return to_python(answer);
           },
           "Remove the agent's contexts not accessed for days_threshold days (the configured threshold when None).",
           py::arg("agent_id"), py::arg("days_threshold") = py::none())
      .def("store_file_context",
           [](CodingContextStore& s, py::object agent_id, py::object file_path, py::object content,
              py::object language, py::object session_id, py::object keywords, py::object content_summary) {
             // py::kw_only comes before the first py::arg below, so every argument except self
             // must be given by name.
             std::string id = arg_str(agent_id, "agent_id");
             std::string path = arg_path(file_path, "file_path");
             std::string text = arg_str(content, "content");
             std::string lang = arg_str(language, "language");
             // None and an empty string both reach the store as an empty string, so it cannot tell
             // a missing session from an empty one. The summary below is treated alike.
             std::string session = session_id.is_none() ? std::string() : arg_str(session_id, "session_id");
             std::vector<std::string> words;
             // With None the vector stays empty, the same as for an empty list.
             if (!keywords.is_none()) words = arg_str_list(keywords, "keywords");
             std::string summary =
                 content_summary.is_none() ? std::string() : arg_str(content_summary, "content_summary");
             // The ratio is fetched while the GIL is still held and handed over as a plain number,
             // so the store call needs nothing from the bindings while it runs.
             double ratio = host_tokens_per_char();
             json::Value answer = without_gil(
                 [&] { return s.store_file_context(id, path, text, lang, session, words, summary, ratio); });
             return to_python(answer);
           },
           py::kw_only(), "Store a file's content itself as the agent's context for it (no chunks); answers its context id.", py::arg("agent_id"), py::arg("file_path"), py::arg("content"), py::arg("language"),
           py::arg("session_id") = py::none(), py::arg("keywords") = py::none(),
           py::arg("content_summary") = py::none())
      .def("delete_context",
           [](CodingContextStore& s, py::object agent_id, py::object context_id) {
             std::string id = arg_str(agent_id, "agent_id");
             // The context id is an identifier and not a path, so it is taken as a plain string
             // without the path conversion used for file_path.
             std::string context = arg_str(context_id, "context_id");
             // Contexts are matched by id here, unlike delete_code_mem, which finds one by its
             // path and answers a bool instead of a count.
             json::Value answer = without_gil([&] { return s.delete_context(id, context); });
             return to_python(answer);
           },
           py::kw_only(), "Delete the agent's contexts whose id is context_id; answers the number deleted.", py::arg("agent_id"), py::arg("context_id"));
}

}  // namespace quarrin::bind
