#include "code/corvane/import_scanner.h"

#include "common/unicode.h"

namespace quarrin::code {

namespace {

using Pred = bool (*)(char32_t);

bool is_digit_cp(char32_t c) { return unicode::is_decimal(c); }
bool is_space_cp(char32_t c) { return unicode::is_space(c); }

// Position after the maximal run of `pred` characters from i; i when none.
size_t run(std::string_view s, size_t i, Pred pred) {
  while (i < s.size()) {
    size_t next = i;
    char32_t c = unicode::decode(s, next);
    if (!pred(c)) break;
    i = next;
  }
  return i;
}

bool literal(std::string_view s, size_t i, std::string_view word) {
  return s.compare(i, word.size(), word) == 0;
}

// The two alternatives at position i.
std::optional<ImportMatch> alternatives(std::string_view s, size_t begin, size_t i) {
  if (literal(s, i, "from")) {
    size_t a = i + 4;
    size_t b = run(s, a, is_space_cp);
    if (b > a) {
      size_t c = unicode::dotted_name_end(s, b);
      if (c > b) {
        size_t d = run(s, c, is_space_cp);
        if (d > c && literal(s, d, "import")) {
          return ImportMatch{begin, d + 6, s.substr(b, c - b), true};
        }
      }
    }
  }
  if (literal(s, i, "import")) {
    size_t a = i + 6;
    size_t b = run(s, a, is_space_cp);
    if (b > a) {
      size_t c = unicode::dotted_name_end(s, b);
      if (c > b) return ImportMatch{begin, c, s.substr(b, c - b), false};
    }
  }
  return std::nullopt;
}

std::optional<ImportMatch> match_at(std::string_view s, size_t i) {
  if (literal(s, i, "line:")) {
    size_t a = i + 5;
    size_t b = run(s, a, is_digit_cp);
    if (b > a) {
      size_t c = run(s, b, is_space_cp);
      if (c > b) {
        if (auto m = alternatives(s, i, c)) return m;
      }
    }
  }
  return alternatives(s, i, i);
}

}  // namespace

std::optional<ImportMatch> find_import(std::string_view text, size_t pos) {
  // A match starts with "line:", "from" or "import"; all ASCII, so scanning
  // bytes for their first letters never lands inside a multi-byte character.
  // Both alternatives hold the word "import": a text without it after
  // `pos` (most chunks) has no match, found without looking at each letter.
  if (text.find("import", pos) == std::string_view::npos) return std::nullopt;
  while (pos < text.size()) {
    size_t next = text.find_first_of("lfi", pos);
    if (next == std::string_view::npos) return std::nullopt;
    if (auto m = match_at(text, next)) return m;
    pos = next + 1;
  }
  return std::nullopt;
}

}  // namespace quarrin::code
