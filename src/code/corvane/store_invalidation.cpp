// Invalidation, clean-up by age and agent removal.
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/corvane/coding_context_store.h"
#include "code/corvane/content_hash.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_repr.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "common/record.h"
#include "common/timestamp.h"

namespace quarrin::code {

namespace fc = format::ctx;

namespace detail {
// Takes contexts out of an agent's stored list, by path, by staleness or by age, and removes whole
// agent folders. The three list operations share one path: under the lock they judge the shared
// parsed list read-only, claim it only when something has to go, and save the survivors with an
// origin vector giving each one's former position. The two invalidations also take the paths out
// of the global symbol index and answer the hash ids that no surviving context carries. A caller
// must therefore delete vectors by that answer, not by the ids of the removed contexts.
std::string context_path(const json::Value& context);
long first_match(const json::Array& contexts, const std::string& path);
std::vector<long> identity_origin(size_t size, long changed);
}  // namespace detail

namespace {

// The non-empty text hash ids of a context's chunks, in order, repeats kept.
void collect_hash_ids(const json::Value& context, std::vector<std::string>* out) {
  for (const json::Value& chunk : record::list_or_empty(context, fc::kChunks).as_array()) {
    const json::Value* hash = record::get(chunk, format::chunk::kHashId);
    // A missing or falsy id is skipped before the kind is tested, so only a truthy value that is
    // not a string throws.
    if (hash == nullptr || !record::truthy(*hash)) continue;
    if (!hash->is_string()) {
      throw TypeError(std::string("hash_id must be a str, not ") + record::kind_name(*hash));
    }
    out->push_back(hash->as_string());
  }
}

// The answered ids are the vectors to delete: an id that a context the agent
// keeps still carries must stay, or that file would lose its vector.
json::Value ids_to_drop(const std::vector<std::string>& dropped, const json::Array& kept) {
  std::unordered_set<std::string> still_used;
  std::vector<std::string> ids;
  for (const json::Value& context : kept) {
    ids.clear();
    try {
      // Gathered into a scratch list first: a throw half-way leaves none of that context's ids in
      // still_used.
      collect_hash_ids(context, &ids);
    } catch (const TypeError&) {
      continue;  // a malformed survivor carries no usable ids
    }
    still_used.insert(ids.begin(), ids.end());
  }
  json::Value out = record::new_list();
  // Order and repeats of the dropped ids survive: dropped a, b, a with b still in use answers a,
  // a.
  for (const std::string& id : dropped) {
    if (still_used.count(id) == 0) out.push_back(json::Value(id));
  }
  return out;
}

// Checks the kind again on the claimed value and returns a reference into the argument, which must
// outlive it.
json::Array& list_of(json::Value& list) {
  require_agent_list(list, format::kFileContexts);
  return list.as_array();
}

}  // namespace

json::Value CodingContextStore::invalidate_with_vectors(std::string_view agent_id, std::string_view file_path) {
  std::string target = paths::normalize_path(file_path);
  // Held from load to save, so the position found stays valid in the claimed list.
  // remove_from_global_index takes the same lock again, so it has to be re-entrant.
  ScopedLock<StoreLock> guard(lock_);
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  require_agent_list(*shared, format::kFileContexts);
  long found = detail::first_match(shared->as_array(), target);
  json::Value answer = record::new_map();
  // No match returns before anything is claimed or written, and this answer has no file_path.
  if (found < 0) {
    record::set(answer, "removed", json::Value(false));
    record::set(answer, "hash_ids", record::new_list());
    return answer;
  }
  std::vector<std::string> dropped;
  // Copied out while the shared list is still held, and before any change: a malformed hash_id
  // throws here with the index and the list untouched.
  collect_hash_ids(shared->as_array()[static_cast<size_t>(found)], &dropped);
  // Done before the list is claimed, so a throw from the index, such as one that is not a dict,
  // leaves the agent's list as it was.
  remove_from_global_index(target);
  json::Value list = claim_agent_data(agent_id, format::kFileContexts, std::move(shared));
  json::Array& contexts = list_of(list);
  std::vector<long> origin = detail::identity_origin(contexts.size(), -1);
  // Cut at the same place as the list below, so entry k of origin goes on describing context k.
  origin.erase(origin.begin() + found);
  contexts.erase(contexts.begin() + found);
  // Must run after the erase, or the removed context would count as a user of its own ids, and
  // before the list is moved into the save.
  json::Value hash_ids = ids_to_drop(dropped, contexts);
  save_agent_list(agent_id, format::kFileContexts, std::move(list), origin);
  record::set(answer, "removed", json::Value(true));
  record::set(answer, "hash_ids", std::move(hash_ids));
  record::set(answer, "file_path", json::Value(target));
  return answer;
}

// Works in two passes: the first judges each context and collects the normalized stale paths, the
// second removes by path. Contexts that share a stale path therefore leave together, however each
// one spells it.
json::Value CodingContextStore::invalidate_stale(std::string_view agent_id) {
  ScopedLock<StoreLock> guard(lock_);
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  require_agent_list(*shared, format::kFileContexts);
  std::vector<std::string> dropped;
  json::Value files = record::new_list();
  std::vector<std::string> stale_paths;  // distinct, in the order met
  std::unordered_set<std::string> stale_set;
  int64_t invalidated = 0;
  for (const json::Value& context : shared->as_array()) {
    try {
      const json::Value* stored = record::get(context, fc::kFilePath);
      if (stored == nullptr) continue;
      if (!stored->is_string()) continue;  // judging it fails: it stays
      if (stored->as_string().empty()) continue;
      std::string path = paths::normalize_path(stored->as_string());
      const json::Value* hash = record::get(context, fc::kContentHash);
      bool has_hash = hash != nullptr && hash->is_string();
      // has_hash travels beside the text so that an absent hash can be told from an empty one.
      std::string_view verdict =
          freshness(path, has_hash ? std::string_view(hash->as_string()) : "", has_hash);
      if (verdict != format::kStale && verdict != format::kMissing) continue;
      std::vector<std::string> ids;
      // Comes before the results are touched: if it throws, the context adds nothing to the ids,
      // the files, the count or the stale paths, and so does not itself cause a removal.
      collect_hash_ids(context, &ids);
      dropped.insert(dropped.end(), ids.begin(), ids.end());
      // The answer shows the path as stored, while matching uses the normalized one.
      files.push_back(*stored);
      ++invalidated;
      if (stale_set.insert(path).second) stale_paths.push_back(path);
    } catch (const Error&) {
      continue;  // an error while judging keeps the context
    }
  }
  json::Value answer = record::new_map();
  if (invalidated == 0) {
    record::set(answer, "invalidated", json::Value(int64_t{0}));
    record::set(answer, "hash_ids", record::new_list());
    record::set(answer, "files", std::move(files));
    return answer;
  }
  // Gives up the shared list, so nothing below may refer to it; files and dropped hold copies.
  json::Value list = claim_agent_data(agent_id, format::kFileContexts, std::move(shared));
  json::Value kept = record::new_list();
  std::vector<long> origin;
  long position = 0;
  for (json::Value& context : list_of(list)) {
    const json::Value* stored = context.is_object() ? record::get(context, fc::kFilePath) : nullptr;
    // Normalized as in the first pass, or a differently spelled path would miss its entry in
    // stale_set.
    std::string path = paths::normalize_path(stored != nullptr && stored->is_string() ? stored->as_string() : "");
    if (stale_set.count(path) == 0) {
      kept.push_back(std::move(context));
      origin.push_back(position);
    }
    // Counts dropped contexts too: of four contexts with the second and third stale, origin
    // becomes 0, 3.
    ++position;
  }
  json::Value hash_ids = ids_to_drop(dropped, kept.as_array());
  save_agent_list(agent_id, format::kFileContexts, std::move(kept), origin);
  // Runs once the list is saved, so a failed save leaves these paths in the index.
  for (const std::string& path : stale_paths) remove_from_global_index(path);
  record::set(answer, "invalidated", json::Value(invalidated));
  record::set(answer, "hash_ids", std::move(hash_ids));
  record::set(answer, "files", std::move(files));
  return answer;
}

json::Value CodingContextStore::cleanup_stale_contexts(std::string_view agent_id,
                                                       std::optional<int64_t> days_threshold) {
  json::Value threshold;
  // Zero counts as not given: both fall back to the configured number of days, or to the built-in
  // default when the config has none.
  if (days_threshold && *days_threshold != 0) {
    threshold = json::Value(*days_threshold);
  } else {
    // Covers the config read only; the lock is taken anew for the list, after the threshold has
    // been checked.
    ScopedLock<StoreLock> guard(lock_);
    refresh_config();
    if (!config_.is_object()) {
      throw TypeError(std::string("config.json must hold a dict, not ") + record::kind_name(config_));
    }
    threshold = record::get_or(config_, format::kStaleDaysKey, json::Value(format::kStaleDaysThreshold));
  }
  if (!record::is_number(threshold)) {
    throw TypeError(std::string("days_threshold must be a number, not ") + record::kind_name(threshold));
  }
  // An int past 64 bits is far beyond any date: as_float() keeps its sign.
  double days = threshold.is_bool() ? (threshold.as_bool() ? 1.0 : 0.0) : threshold.as_float();
  // A negative threshold would put the cutoff in the future and drop every
  // context: refused. The value is shown as the host's str() shows it
  // ("-2", "-2.5", "nan"), the same in every locale.
  if (days < 0 || std::isnan(days)) {
    throw ValueError("days_threshold must not be negative, got " + json::str(threshold));
  }
  std::string cutoff = timeutil::iso_days_ago(days);

  ScopedLock<StoreLock> guard(lock_);
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  require_agent_list(*shared, format::kFileContexts);
  const size_t before = shared->as_array().size();
  std::vector<bool> keep(before);
  size_t kept_count = 0;
  for (size_t i = 0; i < before; ++i) {
    // A context without an access time reads as empty text, which sorts before the cutoff, so it
    // is removed.
    std::string_view accessed = record::text_or(shared->as_array()[i], fc::kLastAccessedAt, "");
    // Timestamps are compared as text, which follows time order only while both sides share one
    // ISO layout and offset. A time equal to the cutoff is kept.
    keep[i] = accessed >= std::string_view(cutoff);
    if (keep[i]) ++kept_count;
  }
  const int64_t removed = static_cast<int64_t>(before - kept_count);
  // Decided on the shared list, so a run that removes nothing claims and writes nothing.
  if (removed > 0) {
    json::Value list = claim_agent_data(agent_id, format::kFileContexts, std::move(shared));
    json::Value kept = record::new_list();
    std::vector<long> origin;
    auto& items = list_of(list);
    for (size_t i = 0; i < items.size() && i < keep.size(); ++i) {
      if (!keep[i]) continue;
      kept.push_back(std::move(items[i]));
      // The index in the old list, not in kept: keeping items 0 and 2 of three gives origin 0, 2.
      origin.push_back(static_cast<long>(i));
    }
    save_agent_list(agent_id, format::kFileContexts, std::move(kept), origin);
  }
  json::Value answer = record::new_map();
  record::set(answer, "status", json::Value(std::string("ok")));
  record::set(answer, "removed_count", json::Value(removed));
  record::set(answer, "remaining_count", json::Value(static_cast<int64_t>(kept_count)));
  // Returned in its original kind, not as the double used for the arithmetic, so an int stays an
  // int.
  record::set(answer, "threshold_days", std::move(threshold));
  return answer;
}

std::vector<std::string> CodingContextStore::list_agents() const {
  std::vector<std::string> names;
  // No agents folder simply means no agents, not an error.
  if (!files::is_dir(agents_path_)) return names;
  for (std::string& name : files::list_dir(agents_path_)) {
    // Plain files beside the agent folders are passed over; the names are folder names as found on
    // disk.
    if (files::is_dir(paths::join(agents_path_, name))) names.push_back(std::move(name));
  }
  return names;
}

// False means there was no folder to delete. The inner block ends this call's hold on the lock
// before the release is announced.
bool CodingContextStore::delete_agent_data(std::string_view agent_id) {
  std::string folder = get_agent_path(agent_id);
  {
    ScopedLock<StoreLock> guard(lock_);
    if (!files::exists(folder)) return false;
    // The whole cache goes, not just this agent's part, so no parsed copy of the moved files can
    // be served afterwards.
    cache_.clear();
    // Renamed aside into the root first: a kill leaves the whole agent or a
    // leftover that the next open sweeps, never part of its files.
    files::remove_folder_aside(folder, root_path_);
  }
  // Reached only after the rename has succeeded; a throw from it skips the announcement.
  agent_release::released(root_path_, paths::basename(folder), agent_release::Scope::kAgent);
  return true;
}

// Drops only what is held in memory for the folder; the files on disk are not touched.
void CodingContextStore::forget_agent_folder(std::string_view folder) {
  const std::string path = paths::join(agents_path_, folder);
  ScopedLock<StoreLock> guard(lock_);
  cache_.forget_folder(path);
  // The closing slash keeps siblings apart: without it, forgetting agent "ab" would also drop the
  // views of "abc".
  const std::string prefix = path + "/";
  std::erase_if(importer_views_, [&prefix](const auto& entry) { return entry.first.starts_with(prefix); });
}

}  // namespace quarrin::code
