/*
 * Runs a code search for an agent and adds up to two views of the hits, each worked out from the
 * hit list alone. The call chain turns hits and their recorded calls into text lines; the grouping
 * gives each hit a number by keyword. Both leave the result itself unchanged.
 */
#include "code/tamsel/tamsel_search.h"

#include <string>

#include "common/errors.h"
#include "common/json_repr.h"
#include "common/lazy_value.h"
#include "common/pystr.h"
#include "common/record.h"

namespace quarrin::code {

namespace {

// `group` is an index into kPurposeGroups. The keywords must be lower case, since they are looked
// for in lower-cased text.
struct Purpose {
  size_t group;
  std::vector<std::string_view> keywords;
};

// The order of the entries is the priority: "update the query" holds keywords of groups 0 and 1
// and gets 0. The table is built at the first call and shared by later ones.
const std::vector<Purpose>& purposes() {
  static constinit LazyValue<const std::vector<Purpose>> table;
  return table.get([] {
    return std::vector<Purpose>{
        {0, {"storage", "store", "save", "db", "database", "insert", "update", "delete", "filesystem"}},
        {1, {"search", "find", "query", "lookup", "retrieval", "retriever"}},
        {2, {"encoding", "encode", "embed", "vector", "token", "hash"}},
        {3, {"llm", "chat", "model", "prompt", "completion", "generate"}},
    };
  });
}

// A value as the host writes it into a line: text as it stands, anything
// else (null included) as its repr.
void append_value(std::string& out, const json::Value* value, std::string_view missing) {
  if (value == nullptr) {
    out += missing;
  } else {
    out += json::str(*value);
  }
}

// The text of a chunk's "content" or "summary" for matching: "" when absent;
// TypeError as the host's concatenation of a non-text value raises.
std::string_view match_part(const json::Value& chunk, std::string_view key) {
  // The view returned points into the chunk, so it must be used while the chunk lives.
  const json::Value* value = record::get(chunk, key);
  if (value == nullptr) return {};
  if (!value->is_string()) {
    // The host's own words for `content + " " + summary`.
    if (key == "content") {
      throw TypeError(std::string("unsupported operand type(s) for +: '") + record::kind_name(*value) + "' and 'str'");
    }
    throw TypeError(std::string("can only concatenate str (not \"") + record::kind_name(*value) + "\") to str");
  }
  return value->as_string();
}

}  // namespace

std::vector<std::string> call_chain(const std::vector<ScoredChunk>& hits) {
  std::vector<std::string> lines;
  for (const ScoredChunk& hit : hits) {
    const std::string& path = hit.file_path;
    const size_t slash = path.rfind('/');
    // "a/b/c.py" gives "c.py"; a path without a slash is used whole.
    std::string line = slash == std::string::npos ? path : path.substr(slash + 1);
    line += ':';
    const bool is_map = hit.chunk.is_object();
    append_value(line, is_map ? record::get(hit.chunk, "name") : nullptr, "unknown");
    line += " [line ";
    append_value(line, is_map ? record::get(hit.chunk, "start_line") : nullptr, "0");
    line += ']';
    lines.push_back(std::move(line));
    if (!is_map) continue;
    for (const json::Value& call : record::list_or_empty(hit.chunk, "calls").as_array()) {
      std::string call_line = "  \u2192 ";
      append_value(call_line, record::get(call, "target"), "None");
      call_line += " [line ";
      append_value(call_line, record::get(call, "line"), "None");
      call_line += ']';
      lines.push_back(std::move(call_line));
    }
  }
  return lines;
}

size_t purpose_group(const json::Value& chunk) {
  if (!chunk.is_object()) return 4;
  // Content is checked before summary, so when both are not text the error speaks of content.
  std::string text(match_part(chunk, "content"));
  text += ' ';
  text += match_part(chunk, "summary");
  const std::string lowered = pystr::lower(text);
  for (const Purpose& purpose : purposes()) {
    for (std::string_view keyword : purpose.keywords) {
      // A keyword matches inside longer words too: "feedback" contains "db" and lands in group 0.
      if (lowered.find(keyword) != std::string::npos) return purpose.group;
    }
  }
  return 4;
}

SearchAnswer search_codebase(const Tamsel& t, std::string_view agent_id, std::string_view query, int64_t top_k,
                             const std::optional<std::vector<std::string>>& file_paths, bool trace_calls,
                             const std::optional<std::string>& group_by) {
  SearchAnswer answer;
  const Stopwatch watch;
  answer.result = t.retriever().search(agent_id, query, top_k, 0.55, file_paths);
  // Reached only when the search returns, so a search that throws leaves no timing; the views
  // below are not part of the time.
  t.perf().record("search", watch.elapsed_ms());
  if (trace_calls) answer.call_chain = call_chain(answer.result.results);
  // Any other group_by is no error; groups then stays unset.
  if (group_by && *group_by == kGroupBySemanticPurpose) {
    std::vector<size_t> groups;
    groups.reserve(answer.result.results.size());
    // One entry per hit in the same order, so groups[i] belongs to results[i]. The vector is
    // handed to the answer only once complete.
    for (const ScoredChunk& hit : answer.result.results) groups.push_back(purpose_group(hit.chunk));
    answer.groups = std::move(groups);
  }
  return answer;
}

}  // namespace quarrin::code
