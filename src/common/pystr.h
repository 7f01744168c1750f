// The host's str methods over UTF-8 text: each function returns what the
// Python method of the same name returns on the same text. Lengths, indices
// and cuts count code points, never bytes, unless the name says "bytes".
//
// REQUIRES (all functions): the text is valid UTF-8 (see unicode.h for what
// happens otherwise). Functions returning std::string_view return a view
// into their argument, valid as long as the argument's storage is.
//
// Everything here is pure and thread-safe. ASCII text takes fast paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrin::pystr {

// ---- Length and positions ---------------------------------------------------

// len(s): the number of code points.
size_t length(std::string_view s) noexcept;

// The byte offset where code point number `index` starts; s.size() when
// index >= length(s).
size_t byte_offset(std::string_view s, size_t index) noexcept;

// The code-point index of byte offset `offset` (the number of code points in
// s[0:offset] in bytes). REQUIRES: offset <= s.size(), on a code point boundary.
size_t index_of_offset(std::string_view s, size_t offset) noexcept;

// ---- Slicing ----------------------------------------------------------------

// s[start:stop], with the host's handling of missing (nullopt), negative and
// out-of-range bounds. Returns a view into s.
std::string_view slice_view(std::string_view s, std::optional<int64_t> start,
                            std::optional<int64_t> stop) noexcept;

// s[start:stop:step]. Throws ValueError("slice step cannot be zero").
std::string slice(std::string_view s, std::optional<int64_t> start,
                  std::optional<int64_t> stop, int64_t step = 1);

// s[:n] (n >= 0): the first n code points, or all of s.
inline std::string_view prefix(std::string_view s, size_t n) noexcept {
  return s.substr(0, byte_offset(s, n));
}

// ---- Case -------------------------------------------------------------------

// s.lower(): the full lower-case mapping (U+0130 becomes "i\u0307"), with the
// final-sigma rule: a capital sigma after a cased letter (case-ignorable
// characters skipped) and not before one becomes "ς", otherwise "σ".
std::string lower(std::string_view s);

// s.upper(): the full upper-case mapping ("ß" becomes "SS").
std::string upper(std::string_view s);

// ---- Splitting and stripping ------------------------------------------------

// s.split(None, maxsplit): runs of whitespace (str.isspace) separate words;
// leading and trailing whitespace give no empty words. maxsplit < 0 means no
// limit; after maxsplit splits the rest, left-stripped, is the last word.
std::vector<std::string> split(std::string_view s, int64_t maxsplit = -1);
std::vector<std::string_view> split_views(std::string_view s, int64_t maxsplit = -1);

// s.split(sep, maxsplit). Throws ValueError("empty separator") if sep is "".
std::vector<std::string> split(std::string_view s, std::string_view sep, int64_t maxsplit = -1);
std::vector<std::string_view> split_views(std::string_view s, std::string_view sep,
                                          int64_t maxsplit = -1);

// s.rsplit(None, maxsplit) / s.rsplit(sep, maxsplit): as split, but the
// splits are made from the right, so the rest is the first item.
// Throws ValueError("empty separator") if sep is "".
std::vector<std::string> rsplit(std::string_view s, int64_t maxsplit = -1);
std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int64_t maxsplit = -1);

// s.partition(sep) / s.rpartition(sep): {before, sep, after} around the
// first (last) occurrence; without one, {s, "", ""} ({"", "", s}).
// Throws ValueError("empty separator") if sep is "".
std::array<std::string_view, 3> partition(std::string_view s, std::string_view sep);
std::array<std::string_view, 3> rpartition(std::string_view s, std::string_view sep);

// s.splitlines(keepends): lines end at \n, \r, \r\n, \v, \f, \x1c, \x1d,
// \x1e, \x85, \u2028 and \u2029. "" gives no lines; a final line break does
// not start an empty line.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
std::vector<std::string_view> splitlines_views(std::string_view s, bool keepends = false);

// s.strip() / s.lstrip() / s.rstrip(): remove str.isspace characters.
std::string_view strip(std::string_view s) noexcept;
std::string_view lstrip(std::string_view s) noexcept;
std::string_view rstrip(std::string_view s) noexcept;

// s.strip(chars) / lstrip(chars) / rstrip(chars): remove any code point in
// `chars` ("" removes nothing).
std::string_view strip(std::string_view s, std::string_view chars) noexcept;
std::string_view lstrip(std::string_view s, std::string_view chars) noexcept;
std::string_view rstrip(std::string_view s, std::string_view chars) noexcept;

// " ".join(s.split()): words separated by one space, no space at either end.
std::string collapse_whitespace(std::string_view s);

// ---- Whole-string predicates --------------------------------------------------

// As the str methods: false for "" (except isascii and isprintable, true).
bool isspace(std::string_view s) noexcept;
bool isalnum(std::string_view s) noexcept;
bool isalpha(std::string_view s) noexcept;
bool isdecimal(std::string_view s) noexcept;
bool isdigit(std::string_view s) noexcept;
bool isnumeric(std::string_view s) noexcept;
bool isidentifier(std::string_view s) noexcept;
bool isprintable(std::string_view s) noexcept;
bool isascii(std::string_view s) noexcept;
// At least one cased character, and no lower-case (isupper) / upper-case or
// title-case (islower) one.
bool isupper(std::string_view s) noexcept;
bool islower(std::string_view s) noexcept;
// Upper/title-case characters only after uncased ones, lower-case ones only
// after cased ones, and at least one cased character.
bool istitle(std::string_view s) noexcept;

// ---- Joining and searching ----------------------------------------------------

// sep.join(parts) for any range of things convertible to std::string_view.
template <class Range>
std::string join(std::string_view sep, const Range& parts) {
  std::string out;
  size_t total = 0;
  size_t count = 0;
  for (const auto& part : parts) {
    total += std::string_view(part).size();
    ++count;
  }
  if (count > 1) total += sep.size() * (count - 1);
  out.reserve(total);
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out.append(sep);
    out.append(std::string_view(part));
    first = false;
  }
  return out;
}

// s.removeprefix(prefix) / s.removesuffix(suffix).
inline std::string_view removeprefix(std::string_view s, std::string_view prefix) noexcept {
  return s.substr(0, prefix.size()) == prefix ? s.substr(prefix.size()) : s;
}
inline std::string_view removesuffix(std::string_view s, std::string_view suffix) noexcept {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix
             ? s.substr(0, s.size() - suffix.size())
             : s;
}

// s.startswith(prefix) / s.endswith(suffix).
inline bool startswith(std::string_view s, std::string_view prefix) noexcept {
  return s.substr(0, prefix.size()) == prefix;
}
inline bool endswith(std::string_view s, std::string_view suffix) noexcept {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Byte offset of the first (last) occurrence of sub in s at or after
// (starting at or before) byte `from`; std::string_view::npos if none. On
// valid UTF-8 a match always falls on code point boundaries.
inline size_t find_bytes(std::string_view s, std::string_view sub, size_t from = 0) noexcept {
  return s.find(sub, from);
}
inline size_t rfind_bytes(std::string_view s, std::string_view sub,
                          size_t from = std::string_view::npos) noexcept {
  return s.rfind(sub, from);
}

// s.find(sub, start, end) / s.rfind(sub, start, end): the code-point index
// of the first (last) occurrence of sub inside s[start:end], or -1.
int64_t find(std::string_view s, std::string_view sub, std::optional<int64_t> start = std::nullopt,
             std::optional<int64_t> end = std::nullopt) noexcept;
int64_t rfind(std::string_view s, std::string_view sub, std::optional<int64_t> start = std::nullopt,
              std::optional<int64_t> end = std::nullopt) noexcept;

// s.count(sub, start, end): non-overlapping occurrences in s[start:end];
// "" occurs once per code point plus once.
int64_t count(std::string_view s, std::string_view sub, std::optional<int64_t> start = std::nullopt,
              std::optional<int64_t> end = std::nullopt) noexcept;

// s.replace(old, new, count): the first `count` (all if count < 0)
// non-overlapping occurrences of old replaced by new; an empty old matches
// before every code point and at the end.
std::string replace(std::string_view s, std::string_view old, std::string_view new_text,
                    int64_t count = -1);

}  // namespace quarrin::pystr
