/*
 * Drops an agent's cached file contexts for one file, for the stale files or for all of them, then
 * deletes the vectors of the chunks that went with them. For the first two scopes the store does
 * the dropping and names the hash ids in its answer; for the third the ids are gathered here under
 * the store's lock. In each case the contexts go first and the vectors after, so an exception from
 * the store leaves the vectors untouched.
 */
#include "code/tamsel/tamsel_invalidation.h"

#include <memory>
#include <string>
#include <vector>

#include "code/tamsel/status_result.h"
#include "common/agent_folder.h"
#include "common/agent_release.h"
#include "common/record.h"

namespace quarrin::code {

namespace {

// The text items of a list in the store's answer. A missing key or a value that is not a list
// gives an empty vector, which the callers take as no vectors to delete.
std::vector<std::string> text_list(const json::Value& answer, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* list = record::get(answer, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& item : list->as_array()) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

// Counts the list as it stands, items that are not text included, and gives 0 when there is no
// list.
int64_t length_of(const json::Value& answer, std::string_view key) {
  const json::Value* list = record::get(answer, key);
  return list != nullptr && list->is_array() ? static_cast<int64_t>(list->as_array().size()) : 0;
}

json::Value invalidate_file(const Tamsel& t, std::string_view agent_id, const std::string& file_path) {
  json::Value dropped = t.store().invalidate_with_vectors(agent_id, file_path);
  const json::Value* removed = record::get(dropped, "removed");
  // Only a boolean true counts as removed; a missing or differently typed value makes the status
  // "not_found" and leaves the vectors alone.
  const bool was_removed = removed != nullptr && removed->is_bool() && removed->as_bool();
  const std::vector<std::string> hash_ids = text_list(dropped, "hash_ids");
  if (was_removed && !hash_ids.empty()) t.vesker().delete_vectors(agent_id, hash_ids);
  return json::Value::object({
      {"status", json::Value(was_removed ? "invalidated" : "not_found")},
      {"scope", json::Value("file")},
      {"file_path", json::Value(file_path)},
      {"vectors_cleaned", json::Value(length_of(dropped, "hash_ids"))},
  });
}

json::Value invalidate_stale(const Tamsel& t, std::string_view agent_id) {
  json::Value dropped = t.store().invalidate_stale(agent_id);
  const std::vector<std::string> hash_ids = text_list(dropped, "hash_ids");
  if (!hash_ids.empty()) t.vesker().delete_vectors(agent_id, hash_ids);
  // The store's count and file list are passed through, with 0 and an empty list standing in when
  // a key is absent, so the answer has the same keys each time.
  return json::Value::object({
      {"status", json::Value("invalidated")},
      {"scope", json::Value("stale")},
      {"invalidated", record::get_or(dropped, "invalidated", json::Value(int64_t{0}))},
      {"files", record::get_or(dropped, "files", json::Value::array())},
      {"vectors_cleaned", json::Value(length_of(dropped, "hash_ids"))},
  });
}

json::Value invalidate_all_locked(const Tamsel& t, std::string_view agent_id) {
  CodingContextStore& store = t.store();
  // Held until this function returns, so no other holder of the lock can add a context between
  // gathering the ids and deleting their vectors.
  ScopedLock<StoreLock> lock(store.lock());
  std::vector<std::string> hash_ids;
  int64_t count = 0;
  {
    // The inner block lets go of the shared parse before the contexts are overwritten; only the
    // copied ids and the count outlive it.
    std::shared_ptr<const json::Value> contexts = store.load_agent_data_shared(agent_id, "file_contexts");
    require_agent_list(*contexts, "file_contexts");
    for (const json::Value& context : contexts->as_array()) {
      for (const json::Value& chunk : record::list_or_empty(context, "chunks").as_array()) {
        const json::Value* id = record::get(chunk, "hash_id");
        // Duplicates are kept: a chunk carried by two files is listed twice and adds 2 to
        // vectors_cleaned.
        if (id != nullptr && id->is_string() && !id->as_string().empty()) hash_ids.push_back(id->as_string());
      }
    }
    count = static_cast<int64_t>(contexts->as_array().size());
  }
  store.save_agent_data(agent_id, "file_contexts", json::Value::array());
  store.set_global_index(json::Value::object());
  store.save_global_index();
  if (!hash_ids.empty()) t.vesker().delete_vectors(agent_id, hash_ids);
  return json::Value::object({
      {"status", json::Value("invalidated")},
      {"scope", json::Value("all")},
      {"invalidated", json::Value(count)},
      {"vectors_cleaned", json::Value(static_cast<int64_t>(hash_ids.size()))},
  });
}

json::Value invalidate_all(const Tamsel& t, std::string_view agent_id) {
  // The lock is released when this call returns, so the release below runs without it, and is not
  // reached if the call throws.
  json::Value answer = invalidate_all_locked(t, agent_id);
  // Nothing derived from the agent's chunks or vectors is worth keeping.
  agent_release::released(t.store().root_path(), agent_folder_name(agent_id), agent_release::Scope::kDerived);
  return answer;
}

}  // namespace

json::Value invalidate_cache(const Tamsel& t, std::string_view agent_id, const std::optional<std::string>& file_path,
                             std::string_view scope) {
  // Only the "file" scope looks at file_path. A missing or empty one falls through to the later
  // "file" test, which answers its own error instead of calling the scope invalid.
  if (scope == "file" && file_path && !file_path->empty()) return invalidate_file(t, agent_id, *file_path);
  if (scope == "stale") return invalidate_stale(t, agent_id);
  if (scope == "all") return invalidate_all(t, agent_id);
  if (scope == "file") return status_error("Scope 'file' needs a file_path: give the path of the file to invalidate.");
  return status_error("Invalid scope '" + std::string(scope) + "'. Use 'file', 'stale', or 'all'.");
}

}  // namespace quarrin::code
