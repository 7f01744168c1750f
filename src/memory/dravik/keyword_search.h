// The weighted keyword search over an agent's memories: substring tests of
// the query words against each memory's lower-cased text, keywords, topic
// and persons, with a phrase bonus, a coverage factor and the importance.
//
// The search scores the memories an index (vesker/keyword_index.h) finds,
// or, for queries beyond its reach, every memory from its lower-cased fields.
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
#include "memory/vesker/keyword_index.h"

namespace quarrin::dravik {

// The 136 lower-case stop words dropped from queries.
const std::vector<std::string_view>& stopwords();

// The query's words: lower-cased, split at white space, stopwords and words
// under 3 characters dropped; when nothing is left, every word of 3 or more
// characters instead.
std::vector<std::string> query_words(std::string_view query);

using vesker::KeywordIndex;
using vesker::LoweredMemory;

// Throws TypeError for a field of the wrong kind.
LoweredMemory lower_memory(const json::Value& memory);

// The index of `items`, or null when one of them is malformed (the search
// then meets the error at that memory).
std::shared_ptr<KeywordIndex> index_memories(const json::Array& items);

// The hits of `items` (memory records in file order) for `query`: copies of
// the records with "score" (rounded to 3 places), "matched_words" and
// "total_query_words", best first (stable), cut as hits[:top_k]. Throws
// TypeError for a record whose searched fields have the wrong kind.
// `index`, when given, is index_memories(items).
json::Value keyword_hits(const json::Array& items, std::string_view query, int64_t top_k,
                         std::optional<std::string_view> memory_type, const KeywordIndex* index = nullptr);

}  // namespace quarrin::dravik
