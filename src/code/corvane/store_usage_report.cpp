// The usage report.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "code/corvane/code_store_format.h"
#include "code/corvane/coding_context_store.h"
#include "common/record.h"
#include "code/corvane/store_report_math.h"
#include "common/errors.h"

namespace quarrin::code {

namespace fc = format::ctx;

namespace {

// Bounds the ranked list alone; the totals and the language counts still cover the whole context
// list.
constexpr size_t kMostAccessed = 10;

// "src/app/main.py" gives "main.py", a path without a slash comes back whole, and one that ends in
// a slash gives empty text.
json::Value last_component(const json::Value& stored_path) {
  if (!stored_path.is_string()) {
    throw TypeError(std::string("file_path must be a str, not ") + record::kind_name(stored_path));
  }
  const std::string& path = stored_path.as_string();
  size_t slash = path.rfind('/');
  return json::Value(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Walks the contexts twice, once to rank them and once to total them, then adds the session sums.
// The report is put together at the end, so a value of the wrong kind throws and no partial report
// is returned.
json::Value CodingContextStore::get_usage_report(std::string_view agent_id) {
  std::shared_ptr<const json::Value> contexts_list = load_agent_data_shared(agent_id, format::kFileContexts);
  std::shared_ptr<const json::Value> sessions = load_agent_data_shared(agent_id, format::kCodingSessions);
  if (!contexts_list->is_array()) throw TypeError("file_contexts.json holds None, not a list");
  const json::Array& contexts = contexts_list->as_array();
  const json::Value zero(int64_t{0});

  // Most accessed: a stable sort by access count, largest first.
  std::vector<std::pair<json::Value, size_t>> order;
  order.reserve(contexts.size());
  for (size_t i = 0; i < contexts.size(); ++i) {
    // Pairs each count with its position, so the sort moves small pairs while the shared list
    // stays untouched and can still be indexed afterwards.
    order.emplace_back(record::get_or(contexts[i], fc::kAccessCount, zero), i);
  }
  // The swapped arguments put the largest count first. Counts 2, 5, 5 at positions 0, 1, 2 come
  // out as positions 1, 2, 0: the tie keeps its stored order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return record::number_less(b.first, a.first);
  });
  json::Value most = record::new_list();
  for (size_t k = 0; k < order.size() && k < kMostAccessed; ++k) {
    const json::Value& context = contexts[order[k].second];
    // A context without a path is still listed, with empty text for both the path and the name. A
    // path that is present but not text makes last_component throw.
    json::Value stored_path = record::get_or(context, fc::kFilePath, json::Value(std::string()));
    json::Value entry = record::new_map();
    record::set(entry, "file", last_component(stored_path));
    record::set(entry, "file_path", stored_path);
    record::set(entry, "access_count", order[k].first);
    record::set(entry, "tokens", record::get_or(context, fc::kTokenEstimate, zero));
    record::set(entry, "language", record::get_or(context, fc::kLanguage, json::Value(std::string("unknown"))));
    most.push_back(std::move(entry));
  }

  json::Value languages = record::new_map();
  int64_t total_chunks = 0;
  record::NumberSum tokens_cached;
  for (const json::Value& context : contexts) {
    json::Value language = record::get_or(context, fc::kLanguage, json::Value(std::string("unknown")));
    // The language becomes a map key below, so it has to be text. An absent one was already
    // replaced by "unknown" and is counted under that name.
    if (!language.is_string()) {
      throw TypeError(std::string("language must be a str, not ") + record::kind_name(language));
    }
    // Points into the map, so a later context of the same language raises the count in place. Two
    // "python" contexts and one without a language give python 2 and unknown 1.
    json::Value* count = record::get(languages, language.as_string());
    if (count == nullptr) {
      record::set(languages, language.as_string(), json::Value(int64_t{1}));
    } else {
      *count = json::Value(count->as_int() + 1);
    }
    total_chunks += record::length_or_zero(context, fc::kChunks);
    tokens_cached.add(record::get_or(context, fc::kTokenEstimate, zero));
  }
  // The empty case must be split off, since dividing by zero files would give no usable number; it
  // answers the int 0. Otherwise 7 chunks in 3 files give 2.333, rounded to 2.3.
  json::Value average = contexts.empty()
                            ? json::Value(int64_t{0})
                            : json::Value(round_places(static_cast<double>(total_chunks) /
                                                           static_cast<double>(contexts.size()),
                                                       1));

  // Uses the same summing as the token savings report, so both treat absent counters as 0 and
  // refuse a list that is null.
  SessionTotals totals = sum_sessions(*sessions);
  json::Value session_map = record::new_map();
  record::set(session_map, "total", json::Value(totals.count));
  record::set(session_map, "total_tokens_stored", totals.tokens_stored.value());
  record::set(session_map, "total_tokens_retrieved", totals.tokens_retrieved.value());
  record::set(session_map, "total_cache_hits", totals.cache_hits.value());
  record::set(session_map, "total_cache_misses", totals.cache_misses.value());

  json::Value activity = record::new_map();
  record::set(activity, "total_files_indexed", json::Value(static_cast<int64_t>(contexts.size())));
  record::set(activity, "total_chunks", json::Value(total_chunks));
  record::set(activity, "avg_chunks_per_file", std::move(average));
  record::set(activity, "language_distribution", std::move(languages));

  json::Value report = record::new_map();
  record::set(report, "sessions", std::move(session_map));
  record::set(report, "most_accessed_files", std::move(most));
  record::set(report, "indexing_activity", std::move(activity));
  // Sums the estimates of every context, not just those ranked above.
  record::set(report, "total_tokens_cached", tokens_cached.value());
  return report;
}

}  // namespace quarrin::code
