// Query analysis of code retrieval: pure functions that turn a question's
// text into what the chunk scorer works with (compound parts, named line
// numbers, expanded keywords, the kind of question) and the word bag of one
// chunk. Each matches the host's str and re semantics on Unicode text.
//
// The fixed patterns are matched by hand-written scanners that run in time
// linear in the text, so a long question never makes a search slow and no
// pattern is ever built from the question.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::code::quenlo {

using WordSet = std::set<std::string>;

enum class QueryIntent { kLine, kBroad, kUsage, kSymbol, kConcept };

// "line", "broad", "usage", "symbol" or "concept".
const char* intent_name(QueryIntent intent) noexcept;

// The 32 printable ASCII characters that are neither letters, digits nor
// the space.
inline constexpr std::string_view kAsciiPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// `text` without ASCII punctuation at either end.
std::string_view strip_ascii_punctuation(std::string_view text) noexcept;

// The lower-cased parts of a compound identifier: its "_" pieces, its
// camel-case and acronym runs (two characters or more each) and the whole
// cleaned token. Empty for a token made only of punctuation.
WordSet decompose_compound(std::string_view token);

// Line numbers the question names: "line N" / "lines: N" (any case), then
// every stand-alone run of three or more digits below 50000, in the order
// found, duplicates kept. Digits of any script count. A number that does
// not fit in 64 bits is left out.
std::vector<int64_t> extract_line_numbers(std::string_view query);

// The keywords plus the concept and synonym terms of each, one step deep.
WordSet expand_concepts(const WordSet& keywords);

QueryIntent detect_query_intent(std::string_view query);

// The query's original keywords: each word lower-cased and stripped of
// ASCII punctuation, filler words left out, with its compound parts.
WordSet query_keywords(std::string_view query);

// The words of `text` that are runs of a-z, 0-9 and "_" after lower-casing
// (`text` is lower-cased already).
void add_ascii_word_runs(std::string_view lowered, WordSet& out);

// The word bag of one chunk map over which document frequencies are
// counted: its keywords lower-cased, the word runs of its summary and
// content, and its lower-cased name with the name's parts.
// Throws TypeError when `chunk` is not a map, or when its keywords are not
// a list of str or its summary, content or name is not a str.
WordSet chunk_text_bag(const json::Value& chunk);

// The chunk's "keywords" as the host iterates them: a list's str items, a
// str's characters, a map's keys. Throws TypeError for any other value or
// item ("'int' object is not iterable", "keywords must hold str, not int").
std::vector<std::string> chunk_keywords(const json::Value& chunk);

// A str field of the chunk ("" when absent). Throws TypeError otherwise.
const std::string& chunk_text_field(const json::Value& chunk, std::string_view key);

}  // namespace quarrin::code::quenlo
