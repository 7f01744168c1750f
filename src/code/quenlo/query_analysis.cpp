/*
 * Turns a question into keywords, line numbers and an intent, and a chunk's fields into a bag of
 * words to match against. Patterns are scanned by hand over decoded code points, so an index means
 * a character and not a byte. Question words and chunk names go through the same compound
 * splitter, so their parts can meet in the two sets. The functions keep no state between calls,
 * and a chunk field of the wrong type raises TypeError.
 */
#include "code/quenlo/query_analysis.h"

#include <limits>
#include <string>

#include "code/quenlo/query_vocabulary.h"
#include "common/errors.h"
#include "common/pystr.h"
#include "common/unicode.h"

namespace quarrin::code::quenlo {

namespace {

bool is_lower_ascii(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper_ascii(char32_t c) { return c >= 'A' && c <= 'Z'; }

// decode moves i past one code point. The byte count is enough to reserve, since a code point
// takes at least one byte.
std::u32string decode_all(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(unicode::decode(s, i));
  return out;
}

std::string encode_range(const std::u32string& s, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) unicode::append_utf8(out, s[i]);
  return out;
}

// A position at or past the end counts as a non-word character, so callers may probe one past the
// last.
bool word_at(const std::u32string& s, size_t i) { return i < s.size() && unicode::is_word(s[i]); }
// \b before position i (between i-1 and i).
bool boundary(const std::u32string& s, size_t i) {
  const bool before = i > 0 && unicode::is_word(s[i - 1]);
  return before != word_at(s, i);
}

// Reads the decimal run at s[i..]; moves i past it. nullopt-like: false
// when the value leaves int64.
bool read_decimal_run(const std::u32string& s, size_t& i, int64_t& value) {
  // The bound keeps v * 10 + d within int64: after 922337203685477580 a final 7 still fits and an
  // 8 does not. On overflow i still moves past the whole run, so the caller resumes after it, but
  // value then holds no usable number.
  bool fits = true;
  uint64_t v = 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  while (i < s.size() && unicode::is_decimal(s[i])) {
    const uint64_t d = static_cast<uint64_t>(unicode::decimal_value(s[i]));
    if (fits && v <= (kMax - d) / 10) {
      v = v * 10 + d;
    } else {
      fits = false;
    }
    ++i;
  }
  value = static_cast<int64_t>(v);
  return fits;
}

// The case-insensitive letters of "lines?" as the host's re.I reads them.
bool ci_letter(char32_t c, char letter) {
  switch (letter) {
    case 'l': return c == 'l' || c == 'L';
    // Besides ASCII, this takes the dotted capital and the dotless small i; 's' below likewise
    // takes the long s.
    case 'i': return c == 'i' || c == 'I' || c == 0x130 || c == 0x131;
    case 'n': return c == 'n' || c == 'N';
    case 'e': return c == 'e' || c == 'E';
    case 's': return c == 's' || c == 'S' || c == 0x17F;
  }
  return false;
}

bool starts_with_at(const std::u32string& s, size_t i, std::u32string_view word) {
  // i must not exceed s.size(), or the unsigned difference wraps around.
  return s.size() - i >= word.size() && std::u32string_view(s).substr(i, word.size()) == word;
}

// A \b-bounded whole word (or phrase) among `words` at position i.
bool bounded_word_at(const std::u32string& s, size_t i, std::u32string_view word) {
  return boundary(s, i) && starts_with_at(s, i, word) && boundary(s, i + word.size());
}

}  // namespace

const char* intent_name(QueryIntent intent) noexcept {
  switch (intent) {
    case QueryIntent::kLine: return "line";
    case QueryIntent::kBroad: return "broad";
    case QueryIntent::kUsage: return "usage";
    case QueryIntent::kSymbol: return "symbol";
    case QueryIntent::kConcept: return "concept";
  }
  return "concept";
}

// Works on bytes, yet cannot cut a UTF-8 character in two, because ASCII bytes do not occur inside
// multi-byte ones. The result points into `text` and must not outlive it.
std::string_view strip_ascii_punctuation(std::string_view text) noexcept {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && kAsciiPunctuation.find(text[b]) != std::string_view::npos) ++b;
  while (e > b && kAsciiPunctuation.find(text[e - 1]) != std::string_view::npos) --e;
  return text.substr(b, e - b);
}

// Collects underscore pieces, letter runs and the whole token, in lower case. "parseHTTPFile"
// gives parse, http, file and parsehttpfile.
WordSet decompose_compound(std::string_view token) {
  WordSet out;
  const std::string_view cleaned = strip_ascii_punctuation(token);
  if (cleaned.empty()) return out;
  // This pass keeps digits and non-ASCII letters that the letter scan skips: "sha256_sum" gives
  // sha256 and sum here, and sha from the scan.
  if (cleaned.find('_') != std::string_view::npos) {
    for (std::string_view piece : pystr::split_views(cleaned, "_")) {
      std::string lowered = pystr::lower(piece);
      std::string_view trimmed = pystr::strip(lowered);
      if (pystr::length(trimmed) >= 2) out.emplace(trimmed);
    }
  }
  // [a-z]+ | [A-Z]+(?=[A-Z][a-z]|$) | [A-Z][a-z]*, scanned left to right;
  // "$" also matches before a final newline.
  const std::u32string s = decode_all(cleaned);
  const size_t n = s.size();
  auto at_end = [&](size_t e) { return e == n || (e + 1 == n && s[e] == '\n'); };
  auto add = [&](size_t from, size_t to) {
    // Single letters are dropped as parts.
    if (to - from >= 2) out.insert(pystr::lower(encode_range(s, from, to)));
  };
  size_t i = 0;
  while (i < n) {
    if (is_lower_ascii(s[i])) {
      size_t j = i;
      while (j < n && is_lower_ascii(s[j])) ++j;
      add(i, j);
      i = j;
    } else if (is_upper_ascii(s[i])) {
      size_t j = i;
      while (j < n && is_upper_ascii(s[j])) ++j;
      if (at_end(j)) {
        add(i, j);
        i = j;
      } else if (j - 1 > i && is_lower_ascii(s[j])) {
        // The last capital begins the next word, so the run stops before it and the scan resumes
        // on it: HTTPFile yields http, then File is read from its F.
        add(i, j - 1);
        i = j - 1;
      } else if (is_lower_ascii(s[j])) {
        // Here the run is one capital long, so it joins the small letters after it, as in "File".
        size_t k = j;
        while (k < n && is_lower_ascii(s[k])) ++k;
        add(i, k);
        i = k;
      } else {
        // Neither alternative finds two letters anywhere in a capital run
        // that ends before something else: the whole run is passed at once
        // (one letter at a time, a long run would cost its length squared).
        i = j;
      }
    } else {
      ++i;
    }
  }
  // The whole token goes in whatever its length, so a one-letter name still gives an entry.
  out.insert(pystr::lower(cleaned));
  return out;
}

std::vector<int64_t> extract_line_numbers(std::string_view query) {
  std::vector<int64_t> out;
  const std::u32string s = decode_all(query);
  const size_t n = s.size();
  // \blines?\s*:?\s*(\d+), ignoring case.
  for (size_t i = 0; i < n;) {
    // The length test must come before the reads of s[i + 1] to s[i + 3].
    if (!boundary(s, i) || n - i < 4 || !ci_letter(s[i], 'l') || !ci_letter(s[i + 1], 'i') ||
        !ci_letter(s[i + 2], 'n') || !ci_letter(s[i + 3], 'e')) {
      ++i;
      continue;
    }
    size_t j = i + 4;
    if (j < n && ci_letter(s[j], 's')) ++j;
    while (j < n && unicode::is_space(s[j])) ++j;
    if (j < n && s[j] == ':') ++j;
    while (j < n && unicode::is_space(s[j])) ++j;
    if (j < n && unicode::is_decimal(s[j])) {
      int64_t value = 0;
      // A number too large for int64 is dropped, while the scan still continues after its digits.
      if (read_decimal_run(s, j, value)) out.push_back(value);
      i = j;
    } else {
      ++i;
    }
  }
  // \b(\d{3,})\b: a whole digit run standing as a word of its own.
  for (size_t i = 0; i < n;) {
    if (!unicode::is_decimal(s[i])) {
      ++i;
      continue;
    }
    const bool starts = boundary(s, i);
    size_t j = i;
    int64_t value = 0;
    const bool fits = read_decimal_run(s, j, value);
    if (starts && j - i >= 3 && !word_at(s, j) && fits && value < 50000) out.push_back(value);
    i = j;
  }
  return out;
}

// Looks up just the given keywords and inserts into a copy, so added terms are not expanded in
// turn and the set being walked stays unchanged.
WordSet expand_concepts(const WordSet& keywords) {
  WordSet out = keywords;
  for (const std::string& kw : keywords) {
    if (const WordTable* terms = concept_map().find(kw)) out.insert(terms->words().begin(), terms->words().end());
    if (const WordTable* terms = synonym_map().find(kw)) out.insert(terms->words().begin(), terms->words().end());
  }
  return out;
}

QueryIntent detect_query_intent(std::string_view query) {
  const std::string lowered = pystr::lower(query);
  const std::u32string s = decode_all(lowered);
  const size_t n = s.size();
  // \bline\s*\d+
  for (size_t i = 0; i < n; ++i) {
    if (!boundary(s, i) || !starts_with_at(s, i, U"line")) continue;
    size_t j = i + 4;
    while (j < n && unicode::is_space(s[j])) ++j;
    // No boundary is asked for before or after the digits, so "line12" counts too.
    if (j < n && unicode::is_decimal(s[j])) return QueryIntent::kLine;
  }
  // \b(all|every|list|show me|overview)\b
  static constexpr std::u32string_view kBroad[] = {U"all", U"every", U"list", U"show me", U"overview"};
  for (size_t i = 0; i < n; ++i) {
    for (std::u32string_view w : kBroad) {
      if (bounded_word_at(s, i, w)) return QueryIntent::kBroad;
    }
  }
  // \b(how is|where is|which.*use|interact|call)\b; "which.*use" holds when
  // a bounded "use" starts on the same line at or after the end of "which".
  static constexpr std::u32string_view kUsage[] = {U"how is", U"where is", U"interact", U"call"};
  size_t last_use = std::u32string::npos;  // start of the last "use\b" of the current line
  // Entry k holds where the last "use" at or after k on that line starts, filled from the back so
  // that the check for "which" is one lookup. In "which x use" entries 0 to 8 hold 8. The extra
  // entry serves a "which" that ends the text.
  std::vector<size_t> last_use_from(n + 1, std::u32string::npos);
  for (size_t k = n; k-- > 0;) {
    if (s[k] == '\n') {
      // The match may not cross a line break, so a "use" on a later line is forgotten here.
      last_use = std::u32string::npos;
    } else if (last_use == std::u32string::npos && starts_with_at(s, k, U"use") && boundary(s, k + 3)) {
      last_use = k;
    }
    last_use_from[k] = last_use;
  }
  for (size_t i = 0; i < n; ++i) {
    for (std::u32string_view w : kUsage) {
      if (bounded_word_at(s, i, w)) return QueryIntent::kUsage;
    }
    if (boundary(s, i) && starts_with_at(s, i, U"which") && last_use_from[i + 5] != std::u32string::npos) {
      return QueryIntent::kUsage;
    }
  }
  size_t content_words = 0;
  // Words keep their punctuation here, unlike in query_keywords. Empty text counts zero words and
  // becomes kSymbol.
  for (std::string_view w : pystr::split_views(lowered)) {
    if (!stop_words().contains(w)) ++content_words;
  }
  return content_words <= 2 ? QueryIntent::kSymbol : QueryIntent::kConcept;
}

WordSet query_keywords(std::string_view query) {
  WordSet out;
  for (std::string_view word : pystr::split_views(query)) {
    // Lowering comes before the split, so capitals no longer part a word: "parseFile" stays
    // parsefile, while "parse_file" also gives parse and file.
    const std::string lowered = pystr::lower(word);
    const std::string_view stripped = strip_ascii_punctuation(lowered);
    if (stripped.empty() || stop_words().contains(stripped)) continue;
    out.emplace(stripped);
    // The parts are not checked against the stop words again.
    WordSet parts = decompose_compound(stripped);
    out.insert(parts.begin(), parts.end());
  }
  out.erase(std::string());
  return out;
}

// Expects lowered text, since a capital ends a run just as punctuation or a non-ASCII byte does.
// Underscores belong to the run, so "find_parser" stays one entry.
void add_ascii_word_runs(std::string_view lowered, WordSet& out) {
  const size_t n = lowered.size();
  size_t i = 0;
  auto is_run = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  while (i < n) {
    if (!is_run(lowered[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && is_run(lowered[j])) ++j;
    out.emplace(lowered.substr(i, j - i));
    i = j;
  }
}

namespace {
// Gives chunk_text_field something lasting to refer to when the key is missing.
const std::string kEmpty;
}  // namespace

// The reference returned for a present key points into `chunk` and lives no longer than it.
const std::string& chunk_text_field(const json::Value& chunk, std::string_view key) {
  const json::Value* v = chunk.as_object().find(key);
  if (v == nullptr) return kEmpty;
  if (!v->is_string()) {
    throw TypeError("chunk field '" + std::string(key) + "' must be str, not " + v->kind_name());
  }
  return v->as_string();
}

std::vector<std::string> chunk_keywords(const json::Value& chunk) {
  std::vector<std::string> out;
  const json::Value* v = chunk.as_object().find("keywords");
  if (v == nullptr) return out;
  // Follows Python iteration: a list gives its items, a string its characters ("ab" becomes a and
  // b), a dict its keys. A missing key gives no keywords, but a null or a number raises.
  switch (v->kind()) {
    case json::Kind::kArray:
      for (const json::Value& item : v->as_array()) {
        if (!item.is_string()) {
          throw TypeError(std::string("chunk keywords must be str, not ") + item.kind_name());
        }
        out.push_back(item.as_string());
      }
      return out;
    case json::Kind::kString: {
      const std::string& s = v->as_string();
      for (size_t i = 0; i < s.size();) {
        const size_t from = i;
        // decode is called to advance i; the character's bytes are then copied as they stand.
        unicode::decode(s, i);
        out.push_back(s.substr(from, i - from));
      }
      return out;
    }
    case json::Kind::kObject:
      for (const auto& [key, value] : v->as_object()) out.push_back(key);
      return out;
    default:
      throw TypeError(std::string("'") + v->kind_name() + "' object is not iterable");
  }
}

WordSet chunk_text_bag(const json::Value& chunk) {
  // Checked first, because the helpers below read the chunk as an object.
  if (!chunk.is_object()) throw TypeError(std::string("chunk must be dict, not ") + chunk.kind_name());
  WordSet bag;
  for (const std::string& kw : chunk_keywords(chunk)) bag.insert(pystr::lower(kw));
  add_ascii_word_runs(pystr::lower(chunk_text_field(chunk, "summary")), bag);
  add_ascii_word_runs(pystr::lower(chunk_text_field(chunk, "content")), bag);
  const std::string name = pystr::lower(chunk_text_field(chunk, "name"));
  if (!name.empty()) {
    bag.insert(name);
    // The name alone is split into parts: "find_parser" adds find and parser here, whereas in the
    // content it adds just itself.
    WordSet parts = decompose_compound(name);
    bag.insert(parts.begin(), parts.end());
  }
  return bag;
}

}  // namespace quarrin::code::quenlo
