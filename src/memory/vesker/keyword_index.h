// KeywordIndex: the searched fields of a list of memories, lower-cased and
// indexed, for the weighted keyword rankers (the store's keyword search and
// the vector store's keyword ranker, which differ only in their stop words).
//
// A query word holds no white space, so it can only occur inside one word of
// a text (a run without white space): the index keeps each distinct word of
// the texts with the memories holding it, and each distinct keyword, topic
// and person with its holders, so a query tests every distinct text once
// instead of once per memory, and scores only the memories it finds.
//
// Thread safety: a KeywordIndex is immutable once shared; WordMatches are
// plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarrin::vesker {

// A memory's searched fields, lower-cased.
struct LoweredMemory {
  std::string text;  // the restatement when non-empty, else the content
  std::vector<std::string> keywords;
  std::string topic;
  std::vector<std::string> persons;
  double importance = 0.5;
};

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

// The searched fields of a list of memories, indexed, in list order.
struct KeywordIndex {
  // Indexes `memory` as the next of the list.
  void add(LoweredMemory memory);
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

// A query's words each once, in the order they first occur, and by word its
// place among them.
struct DistinctWords {
  std::vector<std::string> words;
  std::vector<uint32_t> slot;  // by word of the query
};

// Found by hashing, so a query of n words (an agent may send a whole file)
// costs time linear in n.
DistinctWords distinct_words(std::span<const std::string> words);

// Where the distinct words of a query occur in each memory of an index: bit
// s of a set stands for the query's distinct word s.
class WordMatches {
 public:
  static constexpr size_t kMaxWords = 64;

  // What one memory holds: the words in its text, in one of its keywords
  // (either one inside the other), in its topic and in one of its persons.
  struct Found {
    uint64_t text, keywords, topic, persons;
  };

  // REQUIRES: distinct.size() <= kMaxWords; no word is empty or holds white
  // space. The index outlives the matches.
  WordMatches(const KeywordIndex& index, std::span<const std::string> distinct);

  // Every distinct word's bit.
  uint64_t all() const { return all_; }
  // The words in memory m's text (0 when none: the memory is no hit).
  uint64_t in_text(size_t m) const { return text_bits_[m]; }
  Found of(size_t m) const;

 private:
  const KeywordIndex& index_;
  uint64_t all_;
  std::vector<uint64_t> text_bits_;  // by memory
  std::vector<uint64_t> keyword_bits_, topic_bits_, person_bits_;  // by distinct keyword, topic, person
};

}  // namespace quarrin::vesker
