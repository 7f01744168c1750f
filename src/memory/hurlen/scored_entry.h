// The entries the retriever ranks: each one either a hit of the vector
// store's hybrid ranker (a memory of the views) or an entry of a list the
// caller handed in, with the hybrid score it carries now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/vesker/local_vesker.h"

namespace quarrin::hurlen {

struct ScoredEntry {
  static constexpr size_t kRanked = static_cast<size_t>(-1);

  // Position in the caller's list for an entry given from outside;
  // kRanked for a hit of the ranker, which `hit` describes.
  size_t origin = kRanked;
  vesker::HybridHit hit{};
  // The hybrid score it carries now ("hybrid_score", 0 when absent).
  double score = 0.0;
  // The score differs from its source's, so the answer carries a copy.
  bool rescored = false;
  // For outside entries: the type name of a "hybrid_score" that is no
  // number (empty when it is one), reported once a score is needed.
  std::string bad_score_type;
  // "id" when it is a non-empty text.
  std::optional<std::string_view> id;

  // Throws TypeError for an outside entry whose score is no number.
  double number() const;
};

// What the symbolic layer reads of one entry: its persons and its time
// ("created_at" when truthy, else "timestamp"), nullopt when that is absent,
// empty or not text (such an entry always stays).
struct EntryFacts {
  std::vector<std::string_view> persons;
  std::optional<std::string_view> stamp;
};

// Sorts by score, highest first, keeping the order of equal scores.
// Throws TypeError for a score that is no number.
void sort_by_score(std::vector<ScoredEntry>& entries);

}  // namespace quarrin::hurlen
