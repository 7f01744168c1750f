// Coding sessions and the token-savings report.
#include <mutex>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/corvane/coding_context_store.h"
#include "common/record.h"
#include "code/corvane/store_report_math.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/timestamp.h"

namespace quarrin::code {

namespace fs = format::session;

namespace {

// The counters must exist from the start, because add_to throws on an absent key instead of
// creating it. The end time starts as empty text.
json::Value new_session(std::string_view session_id, std::string_view agent_id) {
  json::Value s = record::new_map();
  record::set(s, fs::kSessionId, json::Value(std::string(session_id)));
  record::set(s, fs::kAgentId, json::Value(std::string(agent_id)));
  record::set(s, fs::kFilesStored, record::new_list());
  record::set(s, fs::kFilesRetrieved, record::new_list());
  record::set(s, fs::kTokensStored, json::Value(int64_t{0}));
  record::set(s, fs::kTokensRetrieved, json::Value(int64_t{0}));
  record::set(s, fs::kCacheHits, json::Value(int64_t{0}));
  record::set(s, fs::kCacheMisses, json::Value(int64_t{0}));
  record::set(s, fs::kStartedAt, json::Value(timeutil::now_iso()));
  record::set(s, fs::kEndedAt, json::Value(std::string()));
  return s;
}

// session[key] += amount, as the host adds a stored number and an int.
void add_to(json::Value& session, std::string_view key, const json::Value& amount) {
  // Stricter than sum_sessions: a session without the key is an error here, while the reports read
  // the same gap as 0.
  const json::Value* current = record::get(session, key);
  if (current == nullptr) throw KeyError(std::string(key));
  record::NumberSum sum;
  sum.add(*current);
  sum.add(amount);
  record::set(session, key, sum.value());
}

// Appends `path` to session[key] unless it is there already.
void add_path(json::Value& session, std::string_view key, const std::string& path) {
  json::Value* list = record::get(session, key);
  if (list == nullptr) throw KeyError(std::string(key));
  if (!list->is_array()) {
    throw TypeError(std::string(key) + " must be a list, not " + record::kind_name(*list));
  }
  // The comparison is exact text, so callers pass a normalized path; otherwise two spellings of
  // one file would both be listed. Items that are not text are skipped and stay in the list.
  for (const json::Value& item : list->as_array()) {
    if (item.is_string() && item.as_string() == path) return;
  }
  list->push_back(json::Value(path));
}

}  // namespace

void CodingContextStore::record_session_activity(std::string_view agent_id, std::string_view session_id,
                                                 std::string_view action, std::string_view file_path,
                                                 int64_t tokens) {
  // Wraps the plain integer so that both overloads share one path through the lock, the lookup and
  // the save.
  record_session_activity(agent_id, session_id, action, file_path, json::Value(tokens));
}

void CodingContextStore::record_session_activity(std::string_view agent_id, std::string_view session_id,
                                                 std::string_view action, std::string_view file_path,
                                                 const json::Value& tokens) {
  // Held from the load to the save, so two activities recorded at once cannot both start from the
  // same list and lose one of the updates.
  std::lock_guard<StoreLock> guard(lock_);
  json::Value list = load_agent_data_for_update(agent_id, format::kCodingSessions);
  if (!list.is_array()) throw TypeError("coding_sessions.json holds None, not a list");
  auto& sessions = list.as_array();
  json::Value* session = nullptr;
  // The first session with this id wins. A record with a missing or non-text id cannot match and
  // is left as it is.
  for (json::Value& candidate : sessions) {
    const json::Value* id = record::get(candidate, fs::kSessionId);
    if (id != nullptr && id->is_string() && id->as_string() == session_id) {
      session = &candidate;
      break;
    }
  }
  if (session == nullptr) {
    sessions.push_back(new_session(session_id, agent_id));
    // Taken after push_back, which may move the elements and would leave an earlier pointer
    // dangling.
    session = &sessions.back();
  }
  // Any other action changes no counter or file list, yet the session is still created if it was
  // new, and the list is still saved.
  if (action == "store") {
    add_path(*session, fs::kFilesStored, paths::normalize_path(file_path));
    add_to(*session, fs::kTokensStored, tokens);
  } else if (action == "retrieve") {
    add_path(*session, fs::kFilesRetrieved, paths::normalize_path(file_path));
    add_to(*session, fs::kTokensRetrieved, tokens);
    // A retrieve is itself the hit, so one call adds both the tokens and one hit. A miss adds one
    // to its counter and ignores the tokens argument.
    add_to(*session, fs::kCacheHits, 1);
  } else if (action == "miss") {
    add_to(*session, fs::kCacheMisses, 1);
  }
  // Drops from the front, where the oldest appended sessions are: two over the limit removes the
  // first two. A session just added sits at the end and survives. The erase shifts the elements,
  // so the session pointer must not be used after it.
  if (sessions.size() > format::kMaxSessions) {
    sessions.erase(sessions.begin(), sessions.end() - static_cast<long>(format::kMaxSessions));
  }
  // A throw from add_path or add_to leaves before this call, so a half-updated session is not
  // saved.
  save_agent_data(agent_id, format::kCodingSessions, std::move(list));
}

// Reads through shared pointers, which keep both lists alive until the report is built from copies
// of their values.
json::Value CodingContextStore::get_token_savings_report(std::string_view agent_id) {
  std::shared_ptr<const json::Value> sessions = load_agent_data_shared(agent_id, format::kCodingSessions);
  std::shared_ptr<const json::Value> contexts = load_agent_data_shared(agent_id, format::kFileContexts);
  SessionTotals t = sum_sessions(*sessions);
  if (!contexts->is_array()) throw TypeError("file_contexts.json holds None, not a list");
  record::NumberSum cache_value;
  for (const json::Value& c : contexts->as_array()) {
    cache_value.add(record::get_or(c, format::ctx::kTokenEstimate, json::Value(int64_t{0})));
  }
  json::Value report = record::new_map();
  record::set(report, "total_tokens_stored", t.tokens_stored.value());
  record::set(report, "total_tokens_retrieved_from_cache", t.tokens_retrieved.value());
  // The savings are the retrieved tokens themselves: each token served from the cache counts as
  // one saved.
  record::set(report, "estimated_token_savings", t.tokens_retrieved.value());
  record::set(report, "total_cache_hits", t.cache_hits.value());
  record::set(report, "total_cache_misses", t.cache_misses.value());
  record::set(report, "hit_rate", hit_rate(t));
  record::set(report, "current_cache_token_value", cache_value.value());
  record::set(report, "files_in_cache", json::Value(static_cast<int64_t>(contexts->as_array().size())));
  record::set(report, "sessions_tracked", json::Value(t.count));
  return report;
}

}  // namespace quarrin::code
