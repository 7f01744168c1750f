#include "code/brovak/brovak.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "code/brovak/chunk_fields.h"
#include "code/brovak/embedding_text.h"
#include "code/brovak/keyword_enrichment.h"
#include "common/errors.h"
#include "common/ids.h"
#include "common/output.h"
#include "common/record.h"
#include "common/stored_vector.h"

namespace quarrin::code {
namespace {

using vectors::StoredVector;
using vectors::StoredVectorPtr;

bool usable(const StoredVectorPtr& v) { return v && v->is_numeric() && v->size() > 0 && !v->all_zero(); }

// A registry entry's "vector" as a vector to copy, or null when it holds
// none that counts (missing, empty, all zeros, or not numbers).
StoredVectorPtr registry_vector(const json::Value& entry) {
  if (!entry.is_object()) return nullptr;
  const json::Value* v = entry.as_object().find("vector");
  if (v == nullptr || !v->is_array() || v->as_array().empty()) return nullptr;
  StoredVectorPtr stored = StoredVector::from_value(*v);
  return usable(stored) ? stored : nullptr;
}

// The chunk's hash id: kept when present, else from a present content.
std::string fill_hash_id(json::Value& chunk) {
  const json::Value& h = chunk_fields::field(chunk, "hash_id");
  if (chunk_fields::present(h)) {
    if (!h.is_string()) throw TypeError(std::string("chunk field 'hash_id' must be str, not ") + h.kind_name());
    return h.as_string();
  }
  const std::string_view content = chunk_fields::text(chunk, "content");
  if (content.empty()) return {};
  std::string id = ids::hash_id(content);
  chunk.as_object().set("hash_id", json::Value(id));
  return id;
}

}  // namespace

Brovak::Brovak(CodingContextStore& store, Vontar& vesker, ClientPtr embedding_client)
    : store_(store), vesker_(vesker), client_(embedding_client ? std::move(embedding_client) : vesker.embedding_client()) {}

std::vector<embedding::VectorPtr> Brovak::embed_texts(const std::vector<std::string>& texts) {
  return client_->embed_batch(texts);
}

Brovak::Prepared Brovak::prepare(std::string_view agent_id, const json::Value& chunks) {
  if (!chunks.is_array()) throw TypeError(std::string("chunks must be a list, not ") + chunks.kind_name());
  // Refused before any vector or registry copy is stored.
  CodingContextStore::check_chunks_nesting(chunks);
  const json::Array& input = chunks.as_array();

  Prepared out;
  out.chunks = json::Value::array();
  json::Array& enriched = out.chunks.as_array();
  enriched.reserve(input.size());
  std::vector<std::string> hash_ids;  // per chunk, "" for none
  std::vector<std::string> texts;
  std::vector<size_t> text_chunk;     // the chunk of each queued text

  // Vectors to store, in the order the one-by-one road writes them, and
  // what they make of the agent's map for later look-ups of this call.
  std::vector<std::pair<std::string, StoredVectorPtr>>& writes = out.vectors;
  std::unordered_map<std::string, StoredVectorPtr> pending;
  std::optional<VectorSnapshot> stored;

  try {
    for (size_t i = 0; i < input.size(); ++i) {
      const json::Value& original = input[i];
      chunk_fields::require_map(original, "each chunk");
      json::Value chunk = original;  // shallow in the host; the caller's map stays as it was
      enrich_keywords(chunk);
      std::string h = fill_hash_id(chunk);

      bool has_vector = false;
      if (!h.empty()) {
        StoredVectorPtr existing;
        if (auto it = pending.find(h); it != pending.end()) {
          existing = it->second;
        } else {
          if (!stored) stored = vesker_.load_vectors(agent_id);
          auto found = (*stored)->find(h);
          if (found != (*stored)->end()) existing = found->second;
        }
        has_vector = usable(existing);
        if (!has_vector) {
          if (StoredVectorPtr copy = registry_vector(store_.get_cached_chunk(h))) {
            writes.emplace_back(h, copy);
            pending[h] = copy;
            has_vector = true;
          }
        }
      }
      if (!has_vector) {
        std::string text = prepare_embedding_text(chunk);
        if (!text.empty()) {
          texts.push_back(std::move(text));
          text_chunk.push_back(i);
        }
      }
      if (!h.empty()) chunk.as_object().set("embedding_id", json::Value(h));
      chunk.as_object().erase("vector");
      enriched.push_back(std::move(chunk));
      hash_ids.push_back(std::move(h));
    }
  } catch (...) {
    // Registry copies found so far stay copied, as they would one by one.
    stored.reset();
    if (!writes.empty()) vesker_.store_vectors(agent_id, std::move(writes));
    throw;
  }
  stored.reset();  // a snapshot held across the store would make it copy the map

  out.registry_copies = writes.size();
  if (!texts.empty()) {
    try {
      std::vector<embedding::VectorPtr> vectors = embed_texts(texts);
      const size_t n = std::min(vectors.size(), text_chunk.size());
      for (size_t k = 0; k < n; ++k) {
        const std::string& h = hash_ids[text_chunk[k]];
        const embedding::VectorPtr& v = vectors[k];
        // The zero vector stands for a failed embedding: never stored, so
        // the next indexing asks again.
        if (h.empty() || !v || v->all_zero()) continue;
        writes.emplace_back(h, StoredVector::from_floats(v->data()));
      }
    } catch (const std::bad_alloc&) {
      throw;  // our memory, not the service, failed: the chunks are not stored without their vectors
    } catch (const std::exception& e) {
      out.batch_failure = e.what();
    }
  }
  return out;
}

json::Value Brovak::process_file_chunks(std::string_view agent_id, std::string_view file_path,
                                        const json::Value& chunks, std::string_view language,
                                        std::string_view session_id) {
  Prepared prepared = prepare(agent_id, chunks);
  std::optional<std::string>& failure = prepared.batch_failure;
  if (!prepared.vectors.empty()) {
    try {
      vesker_.store_vectors(agent_id, std::move(prepared.vectors));
    } catch (const std::bad_alloc&) {
      throw;  // before anything is stored: a memory failure is not a batch failure
    } catch (const std::exception& e) {
      // Copying registry vectors is part of reading the chunks, whose errors
      // propagate; only storing new vectors belongs to the batch step.
      if (prepared.registry_copies > 0) throw;
      failure = e.what();
    }
  }
  if (failure) log_message(kLogger, LogLevel::kError, "Batch embedding failed: " + *failure);

  store_.cache_chunks(prepared.chunks);
  return store_.store_file_chunks(agent_id, file_path, prepared.chunks, language, session_id);
}

namespace {

// Removes from `wanted` every hash id that a chunk of a context in
// `contexts` carries. Reads every context as the host would, so a stored
// value of the wrong kind fails (TypeError) wherever it is.
void drop_carried(const json::Value& contexts, std::vector<std::string>& wanted) {
  require_agent_list(contexts, format::kFileContexts);
  for (const json::Value& context : contexts.as_array()) {
    for (const json::Value& chunk : record::list_or_empty(context, format::ctx::kChunks).as_array()) {
      const json::Value* id = record::get(chunk, format::chunk::kHashId);
      if (wanted.empty() || id == nullptr || !id->is_string()) continue;
      // Few ids are ever dropped at once: a scan beats hashing every id.
      auto it = std::find(wanted.begin(), wanted.end(), id->as_string());
      if (it != wanted.end()) wanted.erase(it);
    }
  }
}

}  // namespace

json::Value Brovak::replace_file_chunks(std::string_view agent_id, std::string_view file_path,
                                        const json::Value& chunks, std::string_view language,
                                        const std::vector<std::string>& dropped_ids) {
  Prepared prepared = prepare(agent_id, chunks);
  std::optional<std::string>& failure = prepared.batch_failure;
  json::Value result;
  {
    ScopedLock<StoreLock> lock(store_.lock());
    store_.cache_chunks(prepared.chunks);
    std::shared_ptr<const json::Value> saved;
    result = store_.store_file_chunks(agent_id, file_path, prepared.chunks, language, "", &saved);
    std::vector<std::string> orphaned = dropped_ids;
    std::exception_ptr scan_error;
    try {
      if (!orphaned.empty()) {
        // The list just written, else (not kept) the file read again.
        if (!saved) saved = store_.load_agent_data_shared(agent_id, format::kFileContexts);
        drop_carried(*saved, orphaned);
      }
    } catch (...) {
      // The new vectors are still written; only the deletion is given up.
      scan_error = std::current_exception();
      orphaned.clear();
    }
    saved.reset();  // held past the lock, it would turn the next save into a copy
    const bool must_propagate = prepared.registry_copies > 0 || !orphaned.empty();
    try {
      vesker_.store_and_delete_vectors(agent_id, std::move(prepared.vectors), orphaned);
    } catch (const std::bad_alloc&) {
      throw;  // a memory failure is no batch failure to log past: it reaches the caller
    } catch (const std::exception& e) {
      if (must_propagate) throw;
      failure = e.what();
    }
    if (scan_error) std::rethrow_exception(scan_error);
  }
  if (failure) log_message(kLogger, LogLevel::kError, "Batch embedding failed: " + *failure);
  return result;
}

}  // namespace quarrin::code
