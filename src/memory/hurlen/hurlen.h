// Hurlen: the memory retriever. It reads a query (query_analysis.h), asks the
// vector store's hybrid ranker for more candidates the more complex the
// query is, raises memories that name the persons asked about, keeps only
// memories dated inside an asked time window and, when switched on, adds
// the hits of derived queries in reflection rounds.
//
// The retriever works on memory views (vesker/memory_view.h) and answers
// entries that point at ranker hits, so a caller copies only what it returns.
//
// Thread safety: a Hurlen has no mutable state of its own; any number of
// threads may call it at once. Its settings may change between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "memory/hurlen/query_analysis.h"
#include "memory/hurlen/retrieval_config.h"
#include "memory/hurlen/scored_entry.h"
#include "memory/vesker/local_vesker.h"
#include "memory/vesker/memory_view.h"

namespace quarrin::hurlen {

// The time of each memory at `indices` (see EntryFacts::stamp), as owned text.
using StampReader = std::function<std::vector<std::optional<std::string>>(std::span<const size_t> indices)>;

// A StampReader over core memory records.
// REQUIRES: `records` outlives the reader.
StampReader record_stamps(const json::Array& records);

// The depth asked of the ranker: base_k * (1 + complexity) truncated toward
// zero (complexity 0.5 when absent), clamped to [base_k, 3 * base_k]; a
// product beyond 64 bits is clamped there too, as the list it cuts cannot
// tell. Throws ValueError (NaN product), OverflowError (infinite product).
int64_t dynamic_k(std::optional<double> complexity, int64_t base_k);

// At most three extra queries: the first three keywords longer than three
// code points, the first two keywords joined by a space, then the first two
// persons; none without keywords.
std::vector<std::string> additional_queries(const std::vector<std::string>& keywords,
                                            const std::vector<std::string>& persons);

// The persons and the time window that the symbolic layer applies.
struct SymbolicQuery {
  std::vector<std::string> persons;
  std::optional<std::pair<std::string, std::string>> window;  // start, end texts
};

// The symbolic layer: +0.2 per asked person (exact after lower-casing) the
// entry names, then only entries dated (by calendar date) inside the window
// or without a readable date, then a stable sort by score.
// Throws ValueError for a window bound that is no ISO date-time, TypeError
// for a score that is no number.
// REQUIRES: facts.size() == entries.size().
std::vector<ScoredEntry> apply_symbolic_filter(std::vector<ScoredEntry> entries,
                                               const std::vector<EntryFacts>& facts, const SymbolicQuery& query);

class Hurlen {
 public:
  // REQUIRES: both non-null.
  Hurlen(std::shared_ptr<vesker::LocalVesker> vesker, std::shared_ptr<RetrievalConfig> config);
  Hurlen(const Hurlen&) = delete;
  Hurlen& operator=(const Hurlen&) = delete;

  const std::shared_ptr<vesker::LocalVesker>& vesker() const { return vesker_; }
  const std::shared_ptr<RetrievalConfig>& config() const { return config_; }
  // True in a forked child that refuses its vector store.
  bool refused_in_this_process() const { return vesker_->refused_in_this_process(); }

  // The adaptive search: at most k entries, best first, k being `top_k`
  // unless it is absent or 0, else the config's final_top_k. Empty views
  // give an empty answer without any analysis.
  // REQUIRES: `views` built with ids and the keyword fields.
  // Throws what the config readers, the ranker and the symbolic layer throw.
  std::vector<ScoredEntry> retrieve(std::string_view agent_id, std::string_view query,
                                    const vesker::MemoryViews& views, const StampReader& stamps,
                                    std::optional<int64_t> top_k, std::optional<bool> enable_reflection) const;

  // Reflection rounds: the hits of the extra queries that are not yet in
  // `current` join it with 0.9 of their score; sorted after each completed
  // round; the whole list is answered.
  // Throws what max_reflection_rounds, the weights and the ranker throw.
  std::vector<ScoredEntry> retrieve_with_reflection(std::string_view agent_id, const vesker::MemoryViews& views,
                                                    std::vector<ScoredEntry> current,
                                                    const std::vector<std::string>& keywords,
                                                    const std::vector<std::string>& persons,
                                                    int64_t target_k) const;

  // The ranker's hits as entries.
  std::vector<ScoredEntry> hybrid(std::string_view agent_id, std::string_view query,
                                  const vesker::MemoryViews& views, int64_t top_k) const;

 private:
  std::shared_ptr<vesker::LocalVesker> vesker_;
  std::shared_ptr<RetrievalConfig> config_;
};

}  // namespace quarrin::hurlen
