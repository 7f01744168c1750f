// The constant word tables of code retrieval: filler words, the words that
// mark a broad question, concept and synonym expansions, the file
// extensions that make a query token a file name, and the words that name
// a chunk type. Built once when the core loads; never changed.
//
// Every entry is a lower-case ASCII string and membership is exact and
// case-sensitive: callers lower-case the words they test.
//
// Thread safety: immutable; any thread may read at any time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrin::code::quenlo {

// A word table: its words in definition order, and constant-time look-up.
class WordTable {
 public:
  explicit WordTable(std::vector<std::string> words);
  bool contains(std::string_view word) const noexcept;
  const std::vector<std::string>& words() const noexcept { return words_; }

 private:
  std::vector<std::string> words_;
  std::vector<std::vector<size_t>> buckets_;  // index into words_ by hash
};

// A map from a word to its related words, in definition order.
class WordMap {
 public:
  explicit WordMap(std::vector<std::pair<std::string, std::vector<std::string>>> entries);
  // The related words of `key`, or nullptr when it is no key.
  const WordTable* find(std::string_view key) const noexcept;
  const std::vector<std::string>& keys() const noexcept { return keys_.words(); }

 private:
  WordTable keys_;
  std::vector<WordTable> values_;  // parallel to keys_.words()
};

const WordTable& stop_words();            // 81 filler words
const WordTable& broad_intent_signals();  // 10 words of a broad question
const WordMap& concept_map();             // 25 concepts
const WordMap& synonym_map();             // 17 everyday words
const WordTable& file_extensions();       // 37 extensions, dot included
const WordTable& type_query_words();      // 11 words naming chunk types

}  // namespace quarrin::code::quenlo
