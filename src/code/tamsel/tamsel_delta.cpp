/*
 * Re-chunks one file of an agent and answers how many distinct hash ids were added, removed or
 * kept. The ids of the stored context are copied out first; then the file is chunked, and chunks
 * without an id get one made from their content. The two id sets are compared, and the builder
 * receives the full new chunk list together with the removed ids. A missing file or a failed
 * chunking returns an error before the builder is called.
 */
#include "code/tamsel/tamsel_delta.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "code/skelby/language.h"
#include "code/tamsel/status_result.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/ids.h"
#include "common/paths.h"
#include "common/record.h"

namespace quarrin::code {

namespace {

// Hash ids in order of first sight, each once.
class IdSet {
 public:
  // The insert reports true only at first sight, so a, b, a leaves a, b in order_ while seen_
  // answers contains without a scan.
  void add(const std::string& id) {
    if (seen_.insert(id).second) order_.push_back(id);
  }
  bool contains(const std::string& id) const { return seen_.count(id) != 0; }
  const std::vector<std::string>& ids() const { return order_; }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> order_;
};

// A chunk's non-empty text "hash_id", or nullptr.
const std::string* hash_of(const json::Value& chunk) {
  const json::Value* id = record::get(chunk, "hash_id");
  // An empty text counts as no id, just like a missing or non-text one, so a caller needs a single
  // null check. The pointer handed back points into the chunk and is good only while that value
  // stays unchanged.
  if (id == nullptr || !id->is_string() || id->as_string().empty()) return nullptr;
  return &id->as_string();
}

// The hash ids of the chunks of the agent's first context stored under
// `normalized`. Reads the shared parse and drops it before returning.
IdSet old_hash_ids(CodingContextStore& store, std::string_view agent_id, const std::string& normalized) {
  IdSet ids;
  std::shared_ptr<const json::Value> contexts = store.load_agent_data_shared(agent_id, "file_contexts");
  require_agent_list(*contexts, "file_contexts");
  for (const json::Value& context : contexts->as_array()) {
    // Normalising the stored path lets different spellings of one path match. The first match ends
    // the loop even when it holds no chunks, which gives an empty set and makes each new id count
    // as added.
    if (paths::normalize_path(record::text_or(context, "file_path", "")) != normalized) continue;
    if (context.is_object() && !context.as_object().empty()) {
      for (const json::Value& chunk : record::list_or_empty(context, "chunks").as_array()) {
        if (const std::string* id = hash_of(chunk)) ids.add(*id);
      }
    }
    break;
  }
  return ids;
}

}  // namespace

json::Value delta_update(const Tamsel& t, std::string_view agent_id, std::string_view file_path) {
  const std::string normalized = paths::normalize_path(file_path);
  if (!files::exists(normalized)) return status_error("File not found: " + normalized);

  const IdSet old_ids = old_hash_ids(t.store(), agent_id, normalized);

  json::Value new_chunks;
  std::string_view language;
  try {
    language = detect_language(normalized);
    new_chunks = chunk_file(t.chunker(), normalized, language);
  } catch (const ChunkingFailure& e) {
    return status_error(std::string("Chunking failed: ") + e.what());
  } catch (const Error& e) {
    return status_error(std::string("Chunking failed: ") + e.what());
  }

  IdSet new_ids;
  for (json::Value& chunk : new_chunks.as_array()) {
    // An id the chunker already set is kept; only a chunk without one is hashed, and only when its
    // content is non-empty text.
    if (hash_of(chunk) == nullptr) {
      const json::Value* content = record::get(chunk, "content");
      if (content != nullptr && content->is_string() && !content->as_string().empty()) {
        record::set(chunk, "hash_id", json::Value(ids::hash_id(content->as_string())));
      }
    }
    // Looked up again because the step above may just have set the id. A chunk that still has none
    // counts in total_chunks but in none of the other counts.
    if (const std::string* id = hash_of(chunk)) new_ids.add(*id);
  }

  // With old ids a, b and new chunks b, c, c the sets are {a, b} and {b, c}: one unchanged, one
  // added, one removed, while total is 3 because it counts chunks, not ids.
  int64_t unchanged = 0;
  int64_t added = 0;
  for (const std::string& id : new_ids.ids()) {
    if (old_ids.contains(id)) {
      ++unchanged;
    } else {
      ++added;
    }
  }
  std::vector<std::string> removed;
  for (const std::string& id : old_ids.ids()) {
    if (!new_ids.contains(id)) removed.push_back(id);
  }
  const int64_t total = static_cast<int64_t>(new_chunks.as_array().size());

  // The chunks are stored before any vector is deleted, and a removed
  // chunk's vector stays while another context of the agent carries it.
  t.builder().replace_file_chunks(agent_id, normalized, new_chunks, language, removed);

  return json::Value::object({
      {"status", json::Value("delta_applied")},
      {"file_path", json::Value(normalized)},
      {"chunks_added", json::Value(added)},
      {"chunks_removed", json::Value(static_cast<int64_t>(removed.size()))},
      {"chunks_unchanged", json::Value(unchanged)},
      {"total_chunks", json::Value(total)},
  });
}

}  // namespace quarrin::code
