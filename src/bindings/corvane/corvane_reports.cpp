// CodingContextStore: coding sessions and the three reports.
#include <pybind11/pybind11.h>

#include "bindings/corvane/corvane_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/py_json.h"

namespace quarrin::bind {

using code::CodingContextStore;

namespace {

// Binds session recording and three per-agent reports onto a CodingContextStore class declared
// elsewhere. Arguments arrive as plain Python objects and become C++ values first; the store then
// works inside without_gil, and a report's JSON answer is turned into Python objects after that.
// The reports share one template whose parameter is the member function to call, so each
// instantiation is an ordinary function that pybind11 can register by address.
template <json::Value (CodingContextStore::*Report)(std::string_view)>
py::object report(CodingContextStore& s, py::object agent_id) {
  // The report takes a string_view, so this string owns the text and has to live until the call
  // below has returned.
  std::string id = arg_str(agent_id, "agent_id");
  json::Value answer = without_gil([&] { return (s.*Report)(id); });
  return to_python(answer);
}

}  // namespace

void init_corvane_reports(StoreClass& cls) {
  cls.def("record_session_activity",
          [](CodingContextStore& s, py::object agent_id, py::object session_id, py::object action,
             py::object file_path, py::object tokens) {
            std::string id = arg_str(agent_id, "agent_id");
            std::string session = arg_str(session_id, "session_id");
            std::string act = arg_str(action, "action");
            std::string path = arg_path(file_path, "file_path");
            json::Value count = arg_int_value(tokens, "tokens");
            // The converted locals are captured by reference, which works because the call
            // finishes before the lambda returns. Python gets None back.
            without_gil([&] { s.record_session_activity(id, session, act, path, count); });
          },
          "Add an agent's session activity (tokens saved, files accessed) to its session record.",
          py::arg("agent_id"), py::arg("session_id"), py::arg("action"), py::arg("file_path"),
          py::arg("tokens") = 0)
      .def("get_token_savings_report", &report<&CodingContextStore::get_token_savings_report>,
           "How many tokens the agent's cached contexts saved and hold, per session and in total.",
           py::arg("agent_id"))
      .def("get_detailed_cache_stats", &report<&CodingContextStore::get_detailed_cache_stats>,
           "Per-file cache statistics of the agent: sizes, tokens, accesses and freshness.",
           py::arg("agent_id"))
      .def("get_usage_report", &report<&CodingContextStore::get_usage_report>, "The agent's usage over its sessions: activity, files and token savings.", py::arg("agent_id"));
}

}  // namespace quarrin::bind
