// Tamsel: code search with call chains and grouping.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "bindings/tamsel/tamsel_parts.h"
#include "code/tamsel/tamsel_search.h"

namespace quarrin::bind::tamsel {

py::dict search_answer(const code::SearchAnswer& answer) {
  const code::CodeSearchResult& result = answer.result;
  // Each hit is converted once: the groups hold the very dicts of "results".
  py::list hits;
  for (const code::ScoredChunk& hit : result.results) hits.append(to_python(hit.to_value()));
  py::dict out;
  out["status"] = "search_results";
  out["query"] = str_from_utf8(result.query);
  out["filter"] = result.filter ? py::object(str_from_utf8(*result.filter)) : py::object(py::none());
  out["results"] = hits;
  out["count"] = py::int_(result.results.size());
  if (answer.call_chain) {
    py::list lines;
    for (const std::string& line : *answer.call_chain) lines.append(str_from_utf8(line));
    out["call_chain"] = lines;
  }
  if (answer.groups) {
    std::vector<py::list> groups(std::size(code::kPurposeGroups));
    for (size_t i = 0; i < answer.groups->size(); ++i) groups[(*answer.groups)[i]].append(hits[i]);
    py::dict grouped;
    for (size_t g = 0; g < groups.size(); ++g) grouped[str_from_utf8(code::kPurposeGroups[g])] = groups[g];
    out["grouped_results"] = grouped;
  }
  return out;
}

void init_search(TamselClass& cls) {
  cls.def(
      "search_codebase",
      [](TamselBox& t, py::object agent_id, py::object query, py::object top_k, py::object file_paths,
         py::object trace_calls, py::object group_by) {
        const std::string agent = need_text(agent_id, "agent_id");
        const std::string text = need_text(query, "query");
        const int64_t count = clamp_count(need_integer(top_k, "top_k"));
        const auto paths = need_text_list_or_none(file_paths, "file_paths");
        const bool trace = arg_truth(trace_calls);
        const std::optional<std::string> grouping = need_text_or_none(group_by, "group_by");
        code::SearchAnswer answer =
            run_core([&] { return code::search_codebase(*t.core, agent, text, count, paths, trace, grouping); });
        return search_answer(answer);
      },
      py::arg("agent_id"), py::arg("query"), py::arg("top_k") = 5, py::arg("file_paths") = py::none(),
      py::arg("trace_calls") = false, py::arg("group_by") = py::none(),
      "Hybrid semantic and keyword search of agent `agent_id`'s indexed code for `query`: the best `top_k` hits, "
      "only of `file_paths` when given. With `trace_calls` true adds \"call_chain\"; with `group_by` "
      "\"semantic_purpose\" adds \"grouped_results\".");
}

}  // namespace quarrin::bind::tamsel
