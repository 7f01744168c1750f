/*
 * Builds a keyword index and marks which query words occur in which memory. Adding a memory
 * interns its words, keywords, topic and persons in text tables, so equal texts share one number.
 * A query is first reduced to distinct words; WordMatches then searches the tables once per word,
 * setting that word's bit on what it finds, and `of` gathers the bits for one memory. Memories are
 * known by their position in the list, which the per-memory vectors share.
 */
#include "memory/vesker/keyword_index.h"

#include <algorithm>

#include "common/pystr.h"
#include "common/text_search.h"

namespace quarrin::vesker {

// ---- TextTable ----------------------------------------------------------------

uint32_t TextTable::intern(std::string_view text) {
  auto found = numbers_.find(text);
  if (found != numbers_.end()) return found->second;
  // Numbers run from 0 without gaps, so a number is also the text's place in starts_.
  const auto number = static_cast<uint32_t>(starts_.size());
  numbers_.emplace(std::string(text), number);
  starts_.push_back(run_.size());
  run_ += text;
  run_ += '\n';
  longest_ = std::max(longest_, text.size());
  return number;
}

std::string_view TextTable::text(uint32_t number) const {
  // A text ends one before the next start, leaving out its line break. With "ab" and "cab" the run
  // is "ab\ncab\n" and the starts are 0 and 3, so text 0 has length 3 - 1 - 0 = 2.
  const size_t end = number + 1 < starts_.size() ? starts_[number + 1] : run_.size();
  return std::string_view(run_).substr(starts_[number], end - 1 - starts_[number]);
}

void TextTable::each_containing(std::string_view word, const std::function<void(uint32_t)>& found) const {
  size_t at = text::find(run_, word);
  while (at != std::string_view::npos) {
    // The text the match lies in; the scan goes on after that text's end.
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), at);
    found(static_cast<uint32_t>(next - starts_.begin() - 1));
    if (next == starts_.end()) break;
    at = text::find(run_, word, *next);
  }
}

void TextTable::each_contained_in(std::string_view word, const std::function<void(uint32_t)>& found) const {
  // Parts longer than the longest text cannot match. A nine-byte word with longest_ at 9 or more
  // gives 10 * 10 = 100: 49 texts are walked, 50 are answered by looking up parts.
  const size_t longest = std::min(longest_, word.size());
  // Every part of the word looked up, unless the table is the smaller walk.
  if ((word.size() + 1) * (longest + 1) > starts_.size() * 2) {
    for (uint32_t number = 0; number < starts_.size(); ++number) {
      if (text::contains(word, text(number))) found(number);
    }
    return;
  }
  // A part that occurs twice is reported twice, as "a" is for "aa"; the caller here only sets a
  // bit, so repeats change nothing.
  for (size_t length = 0; length <= longest; ++length) {
    for (size_t from = 0; from + length <= word.size(); ++from) {
      auto hit = numbers_.find(word.substr(from, length));
      if (hit != numbers_.end()) found(hit->second);
    }
  }
}

// ---- The index -------------------------------------------------------------------

void KeywordIndex::add(LoweredMemory memory) {
  const auto position = static_cast<uint32_t>(texts.size());
  for (std::string_view word : pystr::split_views(memory.text)) {
    const uint32_t number = words.intern(word);
    // A new word's number equals the old count, so its holder list is added at once to keep both
    // in step.
    if (number == holders.size()) holders.emplace_back();
    std::vector<uint32_t>& held_by = holders[number];
    // Positions only grow, so looking at the last holder is enough to enter a memory once for a
    // repeated word.
    if (held_by.empty() || held_by.back() != position) held_by.push_back(position);
  }
  for (const std::string& keyword : memory.keywords) keyword_ids.push_back(keywords.intern(keyword));
  for (const std::string& person : memory.persons) person_ids.push_back(persons.intern(person));
  topic_ids.push_back(topics.intern(memory.topic));
  // Stores where this memory's run ends, which is where the next begins; a memory without keywords
  // gets an empty range.
  keyword_begin.push_back(static_cast<uint32_t>(keyword_ids.size()));
  person_begin.push_back(static_cast<uint32_t>(person_ids.size()));
  importance.push_back(memory.importance);
  // Moved last, since the loop above splits this text into views.
  texts.push_back(std::move(memory.text));
}

// ---- Matches -------------------------------------------------------------------

DistinctWords distinct_words(std::span<const std::string> words) {
  DistinctWords out;
  out.slot.reserve(words.size());
  // Keyed on views of `words`, which outlive the map; out.words grows, so
  // its strings could move.
  std::unordered_map<std::string_view, uint32_t> places;
  places.reserve(words.size());
  for (const std::string& word : words) {
    auto [at, added] = places.try_emplace(word, static_cast<uint32_t>(out.words.size()));
    if (added) out.words.push_back(word);
    out.slot.push_back(at->second);
  }
  return out;
}

// Three words give the mask 7. Shifting a 64-bit value by 64 is undefined, so a full set of 64
// words gets its mask separately.
WordMatches::WordMatches(const KeywordIndex& index, std::span<const std::string> distinct)
    : index_(index),
      all_(distinct.size() == kMaxWords ? ~uint64_t{0} : (uint64_t{1} << distinct.size()) - 1),
      text_bits_(index.texts.size(), 0),
      keyword_bits_(index.keywords.size(), 0),
      topic_bits_(index.topics.size(), 0),
      person_bits_(index.persons.size(), 0) {
  for (size_t slot = 0; slot < distinct.size(); ++slot) {
    const std::string_view word = distinct[slot];
    const uint64_t bit = uint64_t{1} << slot;
    index.words.each_containing(word, [&](uint32_t number) {
      for (uint32_t memory : index.holders[number]) text_bits_[memory] |= bit;
    });
    index.keywords.each_containing(word, [&](uint32_t number) { keyword_bits_[number] |= bit; });
    // Keywords match both ways: the word "database" marks the keyword "databases" above and "data"
    // here.
    index.keywords.each_contained_in(word, [&](uint32_t number) { keyword_bits_[number] |= bit; });
    index.topics.each_containing(word, [&](uint32_t number) { topic_bits_[number] |= bit; });
    index.persons.each_containing(word, [&](uint32_t number) { person_bits_[number] |= bit; });
  }
}

WordMatches::Found WordMatches::of(size_t m) const {
  // The topic is a single number, so its bits are read directly; keyword and person bits are
  // merged over the memory's ranges.
  Found found{text_bits_[m], 0, topic_bits_[index_.topic_ids[m]], 0};
  for (uint32_t k = index_.keyword_begin[m]; k < index_.keyword_begin[m + 1]; ++k) {
    found.keywords |= keyword_bits_[index_.keyword_ids[k]];
  }
  for (uint32_t p = index_.person_begin[m]; p < index_.person_begin[m + 1]; ++p) {
    found.persons |= person_bits_[index_.person_ids[p]];
  }
  return found;
}

}  // namespace quarrin::vesker
