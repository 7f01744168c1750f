// The vector store's weighted-keyword ranker: scores memory views against a
// query by word matches in their text, keywords, topic and persons, a phrase
// bonus, the share of query words found in the text and the importance.
//
// Word tests are substring tests on full-Unicode lower-cased text (a byte
// search on UTF-8 answers as the host's `in`); words come from the host's
// str.split(); lengths count code points.
//
// Thread safety: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory/vesker/memory_view.h"

namespace quarrin::vesker {

// The 111 words that count as query words only when a query has nothing else.
extern const std::array<std::string_view, 111> kStopwords;
bool is_stopword(std::string_view word);

// The query words of `query`: its lower-cased words of at least 3 code
// points that are not stopwords, in order with repeats; when there are none,
// all of its words of at least 3 code points.
std::vector<std::string> query_words(std::string_view query);

// One ranked memory: its position in the views and its score.
struct RankedHit {
  size_t index;
  double score;
};

// The memories whose score is above 0.3 with at least one query word found
// in their text, each with its score rounded to 3 places (half to even on
// the exact double), sorted by that score, highest first (stable), and cut
// as items[:top_k] cuts a list.
// REQUIRES: `views` was built with the keyword fields.
std::vector<RankedHit> keyword_rank(std::string_view query, const MemoryViews& views, int64_t top_k);

// Sorts by score, highest first, keeping the order of equal scores, then
// keeps hits[:top_k].
void sort_and_cut(std::vector<RankedHit>& hits, int64_t top_k);

}  // namespace quarrin::vesker
