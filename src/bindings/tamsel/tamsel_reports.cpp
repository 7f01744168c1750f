// Tamsel: the store's reports, the listing and removal of indexed files, and
// the token estimate of a file on disk.
#include <pybind11/pybind11.h>

#include <string>

#include "bindings/support/py_json.h"
#include "bindings/tamsel/tamsel_parts.h"
#include "code/tamsel/tamsel_reports.h"

namespace quarrin::bind::tamsel {

namespace {

// A store report of the agent, handed on unchanged.
template <class Report>
void def_report(TamselClass& cls, const char* name, Report report, const char* doc) {
  cls.def(
      name,
      [report](TamselBox& t, py::object agent_id) {
        const std::string agent = need_text(agent_id, "agent_id");
        return to_python(run_core([&] { return report(*t.core, agent); }));
      },
      py::arg("agent_id"), doc);
}

}  // namespace

void init_reports(TamselClass& cls) {
  def_report(
      cls, "get_token_savings",
      [](const code::Tamsel& t, const std::string& agent) { return t.store().get_token_savings_report(agent); },
      "The store's token-savings report of agent `agent_id`: tokens stored and served from the cache, hits, "
      "misses and the hit rate.");
  def_report(
      cls, "cache_stats",
      [](const code::Tamsel& t, const std::string& agent) { return t.store().get_detailed_cache_stats(agent); },
      "The store's cache-health report of agent `agent_id`: overview, freshness of every cached file, per-file "
      "entries and recommendations.");
  def_report(
      cls, "usage_report",
      [](const code::Tamsel& t, const std::string& agent) { return t.store().get_usage_report(agent); },
      "The store's usage report of agent `agent_id`: sessions, most accessed files and indexing activity.");

  cls.def(
      "list_indexed_files",
      [](TamselBox& t, py::object agent_id, py::object limit, py::object offset) {
        const std::string agent = need_text(agent_id, "agent_id");
        const json::Value lim = need_integer(limit, "limit");
        const json::Value off = need_integer(offset, "offset");
        return to_python(run_core([&] { return t.core->store().list_code_mems(agent, lim, off); }));
      },
      py::arg("agent_id"), py::arg("limit") = 50, py::arg("offset") = 0,
      "One page of agent `agent_id`'s indexed files, the stored list sliced [offset:offset + limit] with "
      "`limit` and `offset`: {\"total\", \"items\": [{\"file_path\", \"language\"}]}.");

  cls.def(
      "remove_index",
      [](TamselBox& t, py::object agent_id, py::object file_path) {
        const std::string agent = need_text(agent_id, "agent_id");
        const std::string path = arg_path(file_path, "file_path");
        return run_core([&] { return t.core->store().delete_code_mem(agent, path); });
      },
      py::arg("agent_id"), py::arg("file_path"),
      "Removes agent `agent_id`'s index of `file_path` (its vectors stay): true when something was removed.");

  cls.def(
      "_estimate_file_tokens",
      [](TamselBox&, py::object file_path) {
        const std::string path = arg_path(file_path, "file_path");
        return without_gil([&] { return code::estimate_file_tokens(path); });
      },
      py::arg("file_path"), "The size of the file at `file_path` times 0.25, truncated; 0 when it cannot be read.");
}

}  // namespace quarrin::bind::tamsel
