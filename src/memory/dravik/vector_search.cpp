// The vector side of the store: the semantic search through the memory
// vector store's ranker, the back-fill of missing vectors and the vector
// statistics. Each falls back as its caller's contract says when the store
// cannot be had.
#include <new>
#include <utility>

#include "common/errors.h"
#include "common/json_writer.h"
#include "common/output.h"
#include "common/record.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/dravik/root_state.h"
#include "memory/vesker/local_vesker.h"
#include "memory/vesker/memory_view.h"

namespace quarrin::dravik {


namespace {

constexpr std::string_view kMemories = "memories";

// The memory as add_vectors_batch takes it: its id when truthy (str() of an
// id that is no text) and its chosen text.
vesker::BatchEntry batch_entry(const json::Value& memory) {
  // One entry of another kind throws here, so ensure_memory_vectors stops before the store is
  // given a batch.
  if (!memory.is_object()) {
    throw TypeError(std::string("entries must be a list of dicts, not a list holding ") + record::kind_name(memory));
  }
  vesker::BatchEntry out;
  const json::Value* id = record::get(memory, "id");
  if (id && record::truthy(*id)) {
    out.has_id = true;
    if (id->is_string()) {
      out.id = id->as_string();
    } else {
      // The number 7 is sent as "7" with id_is_text false, which keeps it apart from the text id
      // "7".
      out.id_is_text = false;
      out.id = id->is_int() ? id->int_text() : json::dump_line(*id);
    }
  }
  const json::Value* chosen = record::get(memory, "lossless_restatement");
  if (!chosen || !record::truthy(*chosen)) chosen = record::get(memory, "content");
  // No usable restatement and no content field: the entry goes as text with nothing in it, while a
  // stored null content is marked kNull.
  if (chosen == nullptr) {
    out.text_kind = vesker::MemoryView::TextKind::kText;
  } else if (chosen->is_string()) {
    out.text = chosen->as_string();
  } else if (chosen->is_null()) {
    out.text_kind = vesker::MemoryView::TextKind::kNull;
  } else {
    out.text_kind = vesker::MemoryView::TextKind::kOther;
    out.text_type = record::kind_name(*chosen);
  }
  return out;
}

}  // namespace

// Copies the matching records into a list of its own, even without a filter, so memory_views finds
// no kept views for the result.
json::Value filtered_memories(const json::Array& items, std::optional<std::string_view> memory_type) {
  json::Value out = json::Value::array();
  for (const json::Value& item : items) {
    if (matches_kind(item, "memory_type", memory_type)) out.as_array().push_back(item);
  }
  return out;
}

// memories must stay alive during the call. Views are kept under the file's path but handed out
// again just when memories is the very parse they were made from, compared by address. Slot 0
// holds views without the keyword fields, slot 1 those with them.
std::shared_ptr<const vesker::MemoryViews> LocalDravik::memory_views(std::string_view agent_id,
                                                                    const json::Value& memories,
                                                                    bool keyword_fields) {
  const std::string path = record_path(agent_id, kMemories);
  std::shared_ptr<const json::Value> current;
  {
    std::lock_guard<StoreLock> guard(state_->lock);
    auto kept = state_->memory_views.find(path);
    if (kept != state_->memory_views.end() && kept->second.source.lock().get() == &memories &&
        kept->second.views[keyword_fields]) {
      return kept->second.views[keyword_fields];
    }
    current = load_agent_data(agent_id, kMemories);
  }
  // Kept only for the parse the cache holds (a filtered list is new each call).
  if (current.get() != &memories) current.reset();
  // Built with the lock released, so other users of the store are not held up. Two threads may
  // build the same views at once; the later one replaces the kept pointer and both results stay
  // usable.
  vesker::MemoryViews built = vesker::views_of(memories.as_array(), /*ids=*/true, keyword_fields);
  if (keyword_fields && current) built.index = state_->keyword_index(path, current);
  auto views = std::make_shared<const vesker::MemoryViews>(std::move(built));
  if (!current) return views;
  std::lock_guard<StoreLock> guard(state_->lock);
  RootState::ViewsSlot& slot = state_->memory_views[path];
  // A slot of an older parse is cleared whole, so views[0] and views[1] belong to one source; for
  // the same parse the other entry stays.
  if (slot.source.lock() != current) slot = RootState::ViewsSlot{current, {}};
  slot.views[keyword_fields] = views;
  return views;
}

// A null store or a failed ranking falls back to the keyword search with the same arguments, after
// a printed line; running out of memory is passed on to the caller.
json::Value LocalDravik::semantic_search_memory(std::string_view agent_id, std::string_view query, int64_t top_k,
                                                std::optional<std::string_view> memory_type,
                                                vesker::LocalVesker* store) {
  if (!store) {
    print_err("[Dravik] Vectors not enabled, using keyword search");
    return search_memory(agent_id, query, top_k, memory_type);
  }
  std::shared_ptr<const json::Value> memories = load_memories_of_type(agent_id, memory_type);
  const json::Array& items = memories->as_array();
  if (items.empty()) return json::Value::array();
  std::vector<vesker::RankedHit> hits;
  try {
    std::shared_ptr<const vesker::MemoryViews> views = memory_views(agent_id, *memories, /*keyword_fields=*/false);
    hits = store->semantic_search(agent_id, query, *views, top_k, 0.0);
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no failed search: no keyword answer stands in for it
  } catch (const std::exception& error) {
    print_err(std::string("[Dravik] Semantic search failed: ") + error.what());
    return search_memory(agent_id, query, top_k, memory_type);
  }
  json::Value out = json::Value::array();
  out.as_array().reserve(hits.size());
  for (const vesker::RankedHit& hit : hits) {
    // hit.index is a position in the list the views were built from. The record is copied because
    // semantic_score must not get into the shared parse: a hit with index 4 and score 0.8 gives a
    // copy of items[4] with that score.
    json::Value copy = items[hit.index];
    record::set(copy, "semantic_score", json::Value(hit.score));
    out.as_array().push_back(std::move(copy));
  }
  return out;
}

// Puts every memory in the batch without looking at which have vectors, and returns what the store
// answers; a null store gives 0.
int64_t LocalDravik::ensure_memory_vectors(std::string_view agent_id, vesker::LocalVesker* store) {
  if (!store) return 0;
  std::shared_ptr<const json::Value> loaded = load_agent_data(agent_id, kMemories);
  std::vector<vesker::BatchEntry> batch;
  for (const json::Value& memory : items_of(*loaded, kMemories)) batch.push_back(batch_entry(memory));
  loaded.reset();
  return store->add_vectors_batch(agent_id, batch);
}

// A null store is answered with an object that has just "error", not with an exception, so callers
// have to look for that key before reading the numbers.
json::Value LocalDravik::get_vector_stats(std::string_view agent_id, vesker::LocalVesker* store) {
  if (!store) return json::Value::object({{"error", json::Value("Vectors not enabled")}});
  vesker::VectorStats stats = store->get_stats(agent_id);
  return json::Value::object({{"agent_id", json::Value(agent_id)},
                              {"vector_count", json::Value(stats.vector_count)},
                              {"dimension", json::Value(stats.dimension)},
                              {"cache_size", json::Value(stats.cache_size)}});
}

}  // namespace quarrin::dravik
