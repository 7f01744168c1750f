// File contexts: store, retrieve, list and delete.
#include <mutex>
#include <new>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/corvane/coding_context_store.h"
#include "code/corvane/content_hash.h"
#include "code/ribwork/ribwork.h"
#include "common/agent_folder.h"
#include "common/errors.h"
#include "common/ids.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/paths.h"
#include "common/pyint.h"
#include "common/pynum.h"
#include "common/record.h"
#include "common/stored_nesting.h"
#include "common/timestamp.h"

namespace quarrin::code {

namespace fc = format::ctx;

namespace {

// The contexts list of a load, refusing the null a file may hold.
json::Array& contexts_of(json::Value& list) {
  // The returned reference points into list and must not be used once list has been moved into a
  // save.
  require_agent_list(list, format::kFileContexts);
  return list.as_array();
}

}  // namespace

namespace detail {

// The normalised path of a context's "file_path" (absent counts as "").
std::string context_path(const json::Value& context) {
  return paths::normalize_path(record::text_or(context, fc::kFilePath, ""));
}

// Position of the first context whose normalised path is `path` (itself
// normalised), or -1. Stored paths were almost always normalised when
// stored: one that plainly is needs no copy to be compared.
long first_match(const json::Array& contexts, const std::string& path) {
  // The first match wins when several stored paths normalise to the same one; later duplicates are
  // not looked at here.
  for (size_t i = 0; i < contexts.size(); ++i) {
    std::string_view stored = record::text_or(contexts[i], fc::kFilePath, "");
    if (stored == path || (!paths::is_plainly_normal(stored) && paths::normalize_path(stored) == path)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// Positions 0..size-1 unchanged, except `changed` (or none when -1).
std::vector<long> identity_origin(size_t size, long changed) {
  // Tells the save where each element of the new list stood in the old one, with -1 for an element
  // that is new or changed. Size 3 with changed 1 gives {0, -1, 2}; a changed position outside the
  // list marks nothing.
  std::vector<long> origin(size);
  for (size_t i = 0; i < size; ++i) origin[i] = static_cast<long>(i);
  if (changed >= 0 && static_cast<size_t>(changed) < size) origin[static_cast<size_t>(changed)] = -1;
  return origin;
}

}  // namespace detail

using detail::identity_origin;

void CodingContextStore::check_chunks_nesting(const json::Value& chunks) {
  stored_nesting::check_storable(chunks, 2, "chunks");
}

// Builds the skeleton, takes its symbols into the global index and sums the tokens first, then
// loads, changes and saves the contexts list under the lock. A context with the same normalised
// path is updated in place; otherwise a new one goes at the end of the list.
json::Value CodingContextStore::store_file_chunks(std::string_view agent_id, std::string_view file_path,
                                                  const json::Value& chunks, std::string_view language,
                                                  std::string_view session_id,
                                                  std::shared_ptr<const json::Value>* saved) {
  agent_folder_name(agent_id);  // refuses "" before the skeleton is built
  check_chunks_nesting(chunks);  // before the global index takes the symbols
  std::string normalized = paths::normalize_path(file_path);
  // Taken from the path as the caller gave it, not from the normalised one.
  std::string file_name = paths::basename(file_path);

  json::Value skeleton = ribwork::ContextTreeBuilder().build(chunks, file_path);
  // The skeleton is stored as JSON text, not as a nested value; retrieve_file_context parses it
  // back.
  std::string compact = json::dump_line(skeleton);
  if (skeleton.is_object()) {
    if (const json::Value* index = record::get(skeleton, "index")) {
      if (!index->is_object()) {
        throw TypeError(std::string("the skeleton's index must be a dict, not ") + record::kind_name(*index));
      }
      std::vector<std::string> symbols;
      // Only the keys of the index go to the global index, under the normalised path.
      for (const auto& entry : index->as_object()) symbols.push_back(entry.key);
      update_global_index(normalized, symbols);
    }
  }

  // One timestamp serves all the time fields, so a new context has equal creation, access and
  // modification times.
  std::string now = timeutil::now_iso();
  record::NumberSum tokens;
  for (const json::Value& chunk : chunks.as_array()) {
    const json::Value* count = record::get(chunk, format::chunk::kTokenCount);
    // A chunk without a count adds nothing: counts of 10, none and 5 give 15.
    if (count != nullptr) tokens.add(*count);
  }

  // Held from the load to the save, so that no other holder of this lock can change the list in
  // between and have its change overwritten.
  ScopedLock<StoreLock> guard(lock_);
  json::Value list = load_agent_data_for_update(agent_id, format::kFileContexts);
  json::Array& contexts = contexts_of(list);
  long found = detail::first_match(contexts, normalized);

  ContentHash hash = content_hash(normalized);
  // If the file cannot be read the context is stored all the same, with an empty hash, which
  // freshness never reports as fresh.
  std::string hash_text = hash.outcome == HashOutcome::kOk ? hash.hex : std::string();

  // Sets the fields that a new and an updated context share. The id and the creation time are left
  // out, so an update keeps the stored ones.
  auto fill = [&](json::Value& context) {
    record::set(context, fc::kFilePath, json::Value(normalized));
    record::set(context, fc::kFileName, json::Value(file_name));
    record::set(context, fc::kCompactSkeleton, json::Value(compact));
    record::set(context, fc::kChunks, chunks);
    record::set(context, fc::kLanguage, json::Value(std::string(language)));
    record::set(context, fc::kAgentId, json::Value(std::string(agent_id)));
    record::set(context, fc::kSessionId, json::Value(std::string(session_id)));
    record::set(context, fc::kLastAccessedAt, json::Value(now));
    record::set(context, fc::kTokenEstimate, tokens.value());
    // This is the time of storing, not the modification time the file system holds.
    record::set(context, fc::kFileModifiedAt, json::Value(now));
    record::set(context, fc::kContentHash, json::Value(hash_text));
  };
  // Sized before any append, so the branch for a new context has to add its own -1 to keep origin
  // as long as the list.
  std::vector<long> origin = identity_origin(contexts.size(), found);
  if (found >= 0) {
    json::Value& context = contexts[static_cast<size_t>(found)];
    // Computed before fill, so a counter that cannot be raised throws while the context is still
    // unchanged. Unlike in retrieve_file_context, that error reaches the caller.
    json::Value count = record::plus_one(record::get(context, fc::kAccessCount));
    fill(context);
    record::set(context, fc::kAccessCount, std::move(count));
  } else {
    json::Value context = record::new_map();
    fill(context);
    record::set(context, fc::kId, json::Value(ids::uuid4()));
    record::set(context, fc::kCreatedAt, json::Value(now));
    // Storing counts as the first access.
    record::set(context, fc::kAccessCount, json::Value(int64_t{1}));
    contexts.push_back(std::move(context));
    origin.push_back(-1);
  }
  // The list is moved away here, so contexts and references into it must not be used afterwards.
  std::shared_ptr<const json::Value> kept =
      save_agent_list(agent_id, format::kFileContexts, std::move(list), origin);
  if (saved != nullptr) *saved = std::move(kept);

  json::Value answer = record::new_map();
  record::set(answer, "file_path", json::Value(normalized));
  record::set(answer, "message",
              json::Value(std::string(format::kStoredMessage) + std::to_string(chunks.as_array().size())));
  return answer;
}

// Looks the path up in the shared parse, judges the file's freshness, records the access and then
// returns the parsed skeleton. A stale or missing file is still a hit; the verdict only tells the
// caller so. A miss writes nothing.
json::Value CodingContextStore::retrieve_file_context(std::string_view agent_id, std::string_view file_path) {
  std::string normalized = paths::normalize_path(file_path);
  ScopedLock<StoreLock> guard(lock_);
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  require_agent_list(*shared, format::kFileContexts);
  long found = detail::first_match(shared->as_array(), normalized);
  if (found < 0) {
    json::Value miss = record::new_map();
    record::set(miss, "status", json::Value(std::string(format::kCacheMiss)));
    record::set(miss, "file_path", json::Value(normalized));
    record::set(miss, "message", json::Value(std::string(format::kMissMessage)));
    return miss;
  }
  const json::Value& stored = shared->as_array()[static_cast<size_t>(found)];
  const json::Value* stored_hash = record::get(stored, fc::kContentHash);
  bool has_hash = stored_hash != nullptr && stored_hash->is_string();
  // The verdict views one of the format constants, not the parse, so it stays valid after the
  // parse is given up below.
  std::string_view verdict = freshness(normalized, has_hash ? std::string_view(stored_hash->as_string()) : "",
                                       has_hash);
  const json::Value* stored_skeleton = record::get(stored, fc::kCompactSkeleton);
  const bool has_skeleton = stored_skeleton != nullptr;
  // Copied because stored_skeleton points into the shared parse, which is handed over before the
  // text is needed.
  json::Value skeleton_text = has_skeleton ? *stored_skeleton : json::Value();

  // Recording the access may fail (a stored counter that is not a number):
  // the answer is built all the same.
  try {
    // Has to come before the claim: stored refers into the parse that the next line moves away.
    json::Value count = record::plus_one(record::get(stored, fc::kAccessCount));
    json::Value list = claim_agent_data(agent_id, format::kFileContexts, std::move(shared));
    // Checks the position again on the claimed list before indexing it. The throw is caught below,
    // so it only skips recording this access.
    if (!list.is_array() || static_cast<size_t>(found) >= list.as_array().size()) throw ValueError("changed");
    json::Value& context = list.as_array()[static_cast<size_t>(found)];
    record::set(context, fc::kAccessCount, std::move(count));
    record::set(context, fc::kLastAccessedAt, json::Value(timeutil::now_iso()));
    // Only the context at found differs from the old list, so all other positions map to
    // themselves.
    std::vector<long> origin = identity_origin(list.as_array().size(), found);
    save_agent_list(agent_id, format::kFileContexts, std::move(list), origin);
  } catch (const std::bad_alloc&) {
    throw;  // memory running out reaches the caller; the file and its kept parse are as they were
  } catch (const std::exception&) {
  }
  // The skeleton is a private copy by now, so parsing it does not need to keep other users of the
  // store waiting.
  guard.unlock();

  json::Value code_flow;
  // An absent skeleton gives an empty map, while a stored null counts as present and ends in the
  // TypeError below. By then the access may already have been recorded.
  if (!has_skeleton) {
    code_flow = record::new_map();
  } else if (skeleton_text.is_string()) {
    code_flow = json::parse(skeleton_text.as_string());
  } else {
    throw TypeError(std::string("the JSON object must be str, bytes or bytearray, not ") +
                    record::kind_name(skeleton_text));
  }
  json::Value hit = record::new_map();
  record::set(hit, "status", json::Value(std::string(format::kCacheHit)));
  record::set(hit, "freshness", json::Value(std::string(verdict)));
  record::set(hit, "file_path", json::Value(normalized));
  record::set(hit, "code_flow", std::move(code_flow));
  record::set(hit, "message", json::Value(std::string(format::kHitMessage) + std::string(verdict)));
  return hit;
}

json::Value CodingContextStore::list_code_mems(std::string_view agent_id, int64_t limit, int64_t offset) {
  return list_code_mems(agent_id, json::Value(limit), json::Value(offset));
}

json::Value CodingContextStore::list_code_mems(std::string_view agent_id, const json::Value& limit,
                                               const json::Value& offset) {
  // contexts[offset:offset + limit]: the stop computed exactly, then both
  // bounds clamped to 64 bits, past which a slice of a list acts the same.
  const int64_t start = pyint::clamp_to_int64(offset);
  // The stop comes from the raw offset, as in the slice. Of 4 contexts, offset 2 and limit 3 give
  // stop 5 and the items at 2 and 3. Offset -2 with limit 2 gives stop 0 and so an empty page.
  const int64_t stop = pyint::clamp_to_int64(pyint::add(offset, limit));
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  require_agent_list(*shared, format::kFileContexts);
  const json::Array& contexts = shared->as_array();
  // Counts all contexts, not those on the page, so a caller can tell whether more pages follow.
  const int64_t total = static_cast<int64_t>(contexts.size());
  pynum::SliceIndices page = pynum::slice_indices(total, start, stop);
  json::Value items = record::new_list();
  for (int64_t k = 0; k < page.length; ++k) {
    const json::Value& context = contexts[static_cast<size_t>(page.start + k)];
    json::Value item = record::new_map();
    // A field the context lacks is listed as null, so each item has both keys.
    record::set(item, "file_path", record::get_or(context, fc::kFilePath, json::Value()));
    record::set(item, "language", record::get_or(context, fc::kLanguage, json::Value()));
    items.push_back(std::move(item));
  }
  json::Value answer = record::new_map();
  record::set(answer, "total", json::Value(total));
  record::set(answer, "items", std::move(items));
  return answer;
}

// Removes every context whose normalised path matches, not just the first, and returns false
// without writing when there is none.
bool CodingContextStore::delete_code_mem(std::string_view agent_id, std::string_view file_path) {
  ScopedLock<StoreLock> guard(lock_);
  std::string normalized = paths::normalize_path(file_path);
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  require_agent_list(*shared, format::kFileContexts);
  // Tested on the shared parse, so the list is claimed only when there is something to remove.
  if (detail::first_match(shared->as_array(), normalized) < 0) return false;
  json::Value list = claim_agent_data(agent_id, format::kFileContexts, std::move(shared));
  json::Value kept = record::new_list();
  std::vector<long> origin;
  long position = 0;
  for (json::Value& context : list.as_array()) {
    if (detail::context_path(context) != normalized) {
      kept.push_back(std::move(context));
      // Records the old position of each kept context: removing the second of four gives {0, 2,
      // 3}.
      origin.push_back(position);
    }
    ++position;
  }
  save_agent_list(agent_id, format::kFileContexts, std::move(kept), origin);
  // Comes after the save, so if the save throws, the index still lists the file whose context was
  // not removed.
  remove_from_global_index(normalized);
  return true;
}

}  // namespace quarrin::code
