// File contexts stored from their content and deleted by id: what the code
// folder view writes and deletes through.
#include <cmath>
#include <mutex>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/corvane/coding_context_store.h"
#include "common/record.h"
#include "common/agent_folder.h"
#include "common/errors.h"
#include "common/ids.h"
#include "common/paths.h"
#include "common/pynum.h"
#include "common/pystr.h"
#include "common/timestamp.h"
#include "common/utf8.h"

namespace quarrin::code {

namespace fc = format::ctx;

namespace detail {
long first_match(const json::Array& contexts, const std::string& path);
std::vector<long> identity_origin(size_t size, long changed);
std::string context_path(const json::Value& context);
}  // namespace detail

namespace {

// The reference points into the given list, so it must not be used once that list has been moved
// into a save.
json::Array& contexts_of(json::Value& list) {
  if (!list.is_array()) throw TypeError("file_contexts.json holds None, not a list");
  return list.as_array();
}

// int(len(content) * ratio), as the host truncates its estimate.
json::Value token_estimate(std::string_view content, double tokens_per_char) {
  // Counts code points, not bytes, so an accented letter weighs the same as a plain one. Ten
  // characters at 0.25 give 2.5, cut to 2.
  double estimate = static_cast<double>(utf8::count_code_points(content)) * tokens_per_char;
  // An infinite or NaN product has no integer form, so it is refused before the conversion.
  if (!std::isfinite(estimate)) throw ValueError("cannot convert float infinity to integer");
  return json::Value(pynum::trunc_to_int(estimate));
}

}  // namespace

// Builds a complete new context and puts it in place of the first one with the same normalized
// path, or at the end if there is none. Only the id, the creation time and the access count carry
// over from the old record; the rest comes from this call.
json::Value CodingContextStore::store_file_context(std::string_view agent_id, std::string_view file_path,
                                                   std::string_view content, std::string_view language,
                                                   std::string_view session_id,
                                                   const std::vector<std::string>& keywords,
                                                   std::string_view content_summary, double tokens_per_char) {
  agent_folder_name(agent_id);  // refuses "" before anything is built
  std::string normalized = paths::normalize_path(file_path);
  size_t slash = file_path.rfind('/');
  std::string file_name(slash == std::string_view::npos ? file_path : file_path.substr(slash + 1));
  // Worked out before the lock is taken, so a refused estimate throws without the store having
  // been read or changed.
  json::Value tokens = token_estimate(content, tokens_per_char);
  json::Value words = record::new_list();
  for (const std::string& word : keywords) words.push_back(json::Value(word));
  std::string now = timeutil::now_iso();

  // Covers the list and the symbol index together, so another holder of this lock does not see the
  // new context beside the old symbols.
  std::lock_guard<StoreLock> guard(lock_);
  json::Value list = load_agent_data_for_update(agent_id, format::kFileContexts);
  json::Array& contexts = contexts_of(list);
  long found = detail::first_match(contexts, normalized);

  json::Value context = record::new_map();
  json::Value access_count(int64_t{1});
  std::string id;
  json::Value created_at(now);
  if (found >= 0) {
    // Refers to the slot that is overwritten further down, so whatever is kept from it has to be
    // copied out first.
    const json::Value& old = contexts[static_cast<size_t>(found)];
    access_count = record::plus_one(record::get(old, fc::kAccessCount));
    const json::Value* old_id = record::get(old, fc::kId);
    if (old_id != nullptr && old_id->is_string()) {
      // Keeping the id lets a caller that remembered it still reach the context after a rewrite,
      // for example to delete it.
      id = old_id->as_string();
    } else {
      id = ids::uuid4();  // a record without a usable id gets one now
    }
    if (const json::Value* old_created = record::get(old, fc::kCreatedAt)) created_at = *old_created;
  } else {
    id = ids::uuid4();
  }
  record::set(context, fc::kId, json::Value(id));
  record::set(context, fc::kFilePath, json::Value(normalized));
  record::set(context, fc::kFileName, json::Value(file_name));
  record::set(context, fc::kContent, json::Value(content));
  record::set(context, fc::kLanguage, json::Value(language));
  record::set(context, fc::kAgentId, json::Value(agent_id));
  record::set(context, fc::kSessionId, json::Value(session_id));
  record::set(context, fc::kKeywords, std::move(words));
  record::set(context, fc::kContentSummary, json::Value(content_summary));
  record::set(context, fc::kLineCount,
              json::Value(static_cast<int64_t>(pystr::splitlines_views(content).size())));
  // Bytes, unlike the token estimate: a two-byte character adds 2 here and 1 there.
  record::set(context, fc::kSizeBytes, json::Value(static_cast<int64_t>(content.size())));
  record::set(context, fc::kTokenEstimate, std::move(tokens));
  record::set(context, fc::kContentHash, json::Value(ids::sha256_hex(content)));
  record::set(context, fc::kChunks, record::new_list());
  record::set(context, fc::kCreatedAt, std::move(created_at));
  record::set(context, fc::kLastAccessedAt, json::Value(now));
  record::set(context, fc::kFileModifiedAt, json::Value(now));
  record::set(context, fc::kAccessCount, std::move(access_count));

  // Taken with the size before the append, so a new context needs its own entry, the -1 added
  // below, to keep the origins in step with the list.
  std::vector<long> origin = detail::identity_origin(contexts.size(), found);
  if (found >= 0) {
    contexts[static_cast<size_t>(found)] = std::move(context);
  } else {
    contexts.push_back(std::move(context));
    origin.push_back(-1);
  }
  save_agent_list(agent_id, format::kFileContexts, std::move(list), origin);
  // A context stored from its content has no symbols.
  remove_from_global_index(normalized);

  json::Value answer = record::new_map();
  record::set(answer, "context_id", json::Value(id));
  record::set(answer, "file_path", json::Value(normalized));
  return answer;
}

// Removes every context with this id, duplicates included, and answers how many. A first pass over
// the shared list only counts, so an unknown id returns 0 without claiming or saving anything.
json::Value CodingContextStore::delete_context(std::string_view agent_id, std::string_view context_id) {
  std::lock_guard<StoreLock> guard(lock_);
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  if (!shared->is_array()) throw TypeError("file_contexts.json holds None, not a list");
  auto matches = [&](const json::Value& context) {
    // An entry that is not a map, or whose id is not text, does not match and is therefore kept.
    const json::Value* id = context.is_object() ? context.find(fc::kId) : nullptr;
    return id != nullptr && id->is_string() && id->as_string() == context_id;
  };
  int64_t deleted = 0;
  for (const json::Value& context : shared->as_array()) deleted += matches(context) ? 1 : 0;
  json::Value answer = record::new_map();
  if (deleted == 0) {
    record::set(answer, "deleted_count", json::Value(int64_t{0}));
    return answer;
  }
  // Hands over this function's own reference too, since holding on to it would stop the store from
  // taking its cached list over without a copy.
  json::Value list = claim_agent_data(agent_id, format::kFileContexts, std::move(shared));
  json::Value kept = record::new_list();
  std::vector<long> origin;
  std::vector<std::string> dropped_paths;
  long position = 0;
  for (json::Value& context : list.as_array()) {
    if (matches(context)) {
      // Collected before the list is gone, because the symbol index is cleaned by path, not by id.
      dropped_paths.push_back(detail::context_path(context));
    } else {
      kept.push_back(std::move(context));
      // Each kept context records where it stood in the loaded list: deleting the middle one of
      // three gives origins 0 and 2.
      origin.push_back(position);
    }
    ++position;
  }
  save_agent_list(agent_id, format::kFileContexts, std::move(kept), origin);
  // The contexts are saved first, so a failed save throws before the index is touched. Each
  // removal skips its own save, and the index is written once after the loop, however many paths
  // were dropped.
  for (const std::string& path : dropped_paths) remove_from_global_index(path, /*save=*/false);
  save_global_index();
  record::set(answer, "deleted_count", json::Value(deleted));
  return answer;
}

}  // namespace quarrin::code
