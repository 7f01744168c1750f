// The weighted keyword search over an agent's memories: substring tests of
// the query words against each memory's lower-cased text, keywords, topic
// and persons, with a phrase bonus, a coverage factor and the importance.
//
// A query word holds no white space, so it can only occur inside one word of
// a text (a run without white space): the index keeps each distinct word of
// the texts with the memories holding it, and each distinct keyword, topic
// and person with its holders, so a query tests every distinct text once
// instead of once per memory, and scores only the memories it finds.
//
// Thread safety: pure functions; a KeywordIndex is immutable once built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Throws TypeError for a field of the wrong kind.
LoweredMemory lower_memory(const json::Value& memory);

// Distinct texts, each numbered, kept one after another (each followed by a
// line break, which no query word holds) so one scan finds every text that
// contains a word.
class TextTable {
 public:
  // The number of `text`, added when new.
  uint32_t intern(std::string_view text);
  size_t size() const { return starts_.size(); }
  // Calls `found` once with the number of each text that contains `word`
  // (not empty, no line break).
  void each_containing(std::string_view word, const std::function<void(uint32_t)>& found) const;
  // Calls `found` with the number of each text that is a part of `word`
  // (the empty text included).
  void each_contained_in(std::string_view word, const std::function<void(uint32_t)>& found) const;

 private:
  std::string_view text(uint32_t number) const;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> numbers_;
  std::string run_;             // every text followed by '\n'
  std::vector<size_t> starts_;  // where each text begins in run_
  size_t longest_ = 0;
};

// The searched fields of a list of memories, indexed, in file order.
struct KeywordIndex {
  // Indexes `memory` as the next of the list. Throws TypeError for a field
  // of the wrong kind, before any change.
  void add(const json::Value& memory);
  size_t size() const { return texts.size(); }

  std::vector<std::string> texts;  // lower-cased, by memory
  std::vector<double> importance;  // by memory
  TextTable words;                 // distinct words of the texts
  std::vector<std::vector<uint32_t>> holders;  // by word: memories holding it, ascending
  TextTable keywords, topics, persons;
  // By memory: its keywords' and persons' numbers, from begin[m] to begin[m + 1].
  std::vector<uint32_t> keyword_ids, keyword_begin{0}, person_ids, person_begin{0};
  std::vector<uint32_t> topic_ids;  // by memory
};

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
