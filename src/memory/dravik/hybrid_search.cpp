// The hybrid search: the agent's memories handed to the process-wide
// retriever, with the keyword search as its fallback.
#include <exception>
#include <new>
#include <utility>

#include "common/output.h"
#include "common/record.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/hurlen/hurlen.h"
#include "memory/vesker/memory_view.h"

namespace quarrin::dravik {


namespace {

// A ranked entry as the ranker builds it: a copy of the candidate record,
// whose own score key keeps its place, then the three scores in order.
json::Value entry_record(const json::Array& items, const hurlen::ScoredEntry& entry) {
  const vesker::HybridHit& hit = entry.hit;
  json::Value copy = items[hit.index];
  if (hit.from_semantic) {
    record::set(copy, "semantic_score", json::Value(hit.semantic_raw));
  } else {
    record::set(copy, "keyword_score", json::Value(hit.keyword_raw));
  }
  record::set(copy, "hybrid_score", json::Value(entry.score));
  record::set(copy, "semantic_score", json::Value(hit.semantic_score));
  record::set(copy, "keyword_score", json::Value(hit.keyword_score));
  return copy;
}

}  // namespace

std::shared_ptr<const json::Value> LocalDravik::load_memories_of_type(std::string_view agent_id,
                                                                      std::optional<std::string_view> memory_type) {
  std::shared_ptr<const json::Value> loaded = load_agent_data(agent_id, "memories");
  const json::Array& items = items_of(*loaded, "memories");
  if (!memory_type || memory_type->empty()) return loaded;
  return std::make_shared<const json::Value>(filtered_memories(items, memory_type));
}

std::optional<json::Value> LocalDravik::retrieve_memories(std::string_view agent_id, std::string_view query,
                                                          const json::Value& memories, int64_t top_k,
                                                          const hurlen::Hurlen& retriever) {
  const json::Array& items = memories.as_array();
  try {
    std::shared_ptr<const vesker::MemoryViews> views = memory_views(agent_id, memories, /*keyword_fields=*/true);
    std::vector<hurlen::ScoredEntry> entries =
        retriever.retrieve(agent_id, query, *views, hurlen::record_stamps(items), top_k, std::nullopt);
    json::Value out = json::Value::array();
    out.as_array().reserve(entries.size());
    for (const hurlen::ScoredEntry& entry : entries) {
      // Entries handed in from outside occur only when a caller passes its
      // own list; retrieve() answers ranked hits.
      if (entry.origin != hurlen::ScoredEntry::kRanked) continue;
      out.as_array().push_back(entry_record(items, entry));
    }
    return out;
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no failed search: no keyword answer stands in for it
  } catch (const std::exception& error) {
    print_err(std::string("[Dravik] Hybrid search failed, falling back to keyword: ") + error.what());
    return std::nullopt;
  }
}

json::Value LocalDravik::hybrid_search_memory(std::string_view agent_id, std::string_view query, int64_t top_k,
                                              std::optional<std::string_view> memory_type,
                                              const hurlen::Hurlen* retriever) {
  std::shared_ptr<const json::Value> memories = load_memories_of_type(agent_id, memory_type);
  if (memories->as_array().empty()) return json::Value::array();
  if (retriever && enable_vectors()) {
    std::optional<json::Value> hits = retrieve_memories(agent_id, query, *memories, top_k, *retriever);
    if (hits) return std::move(*hits);
  }
  return search_memory(agent_id, query, top_k, memory_type);
}

}  // namespace quarrin::dravik
