// The weighted keyword search over an agent's memories: substring tests of
// the query words against each memory's lower-cased text, keywords, topic
// and persons, with a phrase bonus, a coverage factor and the importance.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::dravik {

// The 136 lower-case stop words dropped from queries.
const std::vector<std::string_view>& stopwords();

// The query's words: lower-cased, split at white space, stopwords and words
// under 3 characters dropped; when nothing is left, every word of 3 or more
// characters instead.
std::vector<std::string> query_words(std::string_view query);

// A memory's searched fields, lower-cased.
struct LoweredMemory {
  std::string text;  // the restatement when non-empty, else the content
  std::vector<std::string> keywords;
  std::string topic;
  std::vector<std::string> persons;
  double importance = 0.5;
};
using LoweredList = std::vector<LoweredMemory>;

// Throws TypeError for a field of the wrong kind.
LoweredMemory lower_memory(const json::Value& memory);
// The fields of every memory, or null when one of them is malformed.
std::shared_ptr<const LoweredList> lower_all(const json::Array& items);

// The hits of `items` (memory records in file order) for `query`: copies of
// the records with "score" (rounded to 3 places), "matched_words" and
// "total_query_words", best first (stable), cut as hits[:top_k]. Throws
// TypeError for a record whose searched fields have the wrong kind.
// `lowered`, when given, holds the fields of each of `items` (lower_all).
json::Value keyword_hits(const json::Array& items, std::string_view query, int64_t top_k,
                         std::optional<std::string_view> memory_type, const LoweredList* lowered = nullptr);

}  // namespace quarrin::dravik
