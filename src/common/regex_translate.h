// Translation of a Python `re` pattern (str pattern, Unicode mode) into the
// PCRE2 pattern that matches the same strings.
//
// The translator is a port of the host's own pattern parser: it accepts
// exactly the syntax of str patterns that the host's `re` accepts (the same
// in CPython 3.11, 3.12 and 3.13), refuses what Python refuses with Python's
// message and position, and writes every construct in a PCRE2 form whose
// meaning cannot drift:
//   - literals as themselves (ASCII letters, digits, "_") or as escapes
//     (`\.`, `\x{e9}`), so no PCRE2-only syntax can be formed by accident;
//   - `\Z` as `\z` (Python's `\Z` is the very end of the string);
//   - `\s`/`\S` as explicit classes of `str.isspace` (PCRE2's Unicode `\s`
//     adds U+180E and lacks U+001C..U+001F);
//   - `\w`, `\W`, `\d`, `\D`, `\b`, `\B` in one of two forms:
//     PCRE2's own (fast, and right only where PCRE2's Unicode tables give
//     the host's sets: regex.h probes that once per process), or explicit
//     classes of the engine's tables (unicode.h: `\w` is isalnum() or "_",
//     `\d` is isdecimal()), with `\b`/`\B` as look-arounds over the word
//     class. Under IGNORECASE the explicit classes are never case-folded:
//     Python tests the category of the character itself (U+0345 is no word
//     character though it folds to one), while the literals of the same
//     class keep their folding;
//   - `\B` so that it fails in an empty string, as Python's does;
//   - numbered and named back references as `\g{N}`, named groups as plain
//     groups (the names live in the Translation, so non-ASCII names work);
//   - `{,n}` as `{0,n}`; octal, `\u` and `\U` escapes as `\x{...}`;
//   - verbose-mode whitespace and comments, and `(?#...)`, dropped;
//   - under IGNORECASE, the few letters Python folds together but PCRE2 does
//     not (i, I, U+0130, U+0131; U+0390/U+1FD3; U+03B0/U+1FE3;
//     U+FB05/U+FB06) as classes holding the whole family.
//
// Refused with a ValueError naming the construct: named Unicode escapes
// `\N{...}`, the ASCII flag (`(?a)`, re.ASCII), the template flag, repeat
// counts above PCRE2's 65535. See regex.h for the behaviour that differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrin::regex::detail {

// Python's flag values (re.I, re.M, re.S, re.U, re.X), as used by the
// translator for inline flags.
inline constexpr int kFlagIgnoreCase = 2;
inline constexpr int kFlagLocale = 4;
inline constexpr int kFlagMultiline = 8;
inline constexpr int kFlagDotAll = 16;
inline constexpr int kFlagUnicode = 32;
inline constexpr int kFlagVerbose = 64;
inline constexpr int kFlagDebug = 128;
inline constexpr int kFlagAscii = 256;
inline constexpr int kFlagTemplate = 1;

struct Translation {
  // The PCRE2 pattern: ASCII only, to compile with UTF, UCP and
  // ALT_CIRCUMFLEX, newline LF, and the options `flags` asks for.
  std::string pcre;
  // For each byte of `pcre`, the code point index in the Python pattern of
  // the token it was written for (to place PCRE2's own compile errors).
  std::vector<uint32_t> origin;
  // Number of capture groups (not counting the whole match).
  size_t group_count = 0;
  // Named groups in definition order: (name as UTF-8, group number).
  std::vector<std::pair<std::string, size_t>> group_names;
  // The flags argument with the global inline flags of the pattern added.
  int flags = 0;
  // Whether the pattern holds a positive lookahead. PCRE2 10.42 can take a
  // lookahead's first character as one the match consumes and then miss
  // matches ("(?=a)a*a" against "a"; fixed upstream in 10.45), so such
  // patterns are compiled without start-of-match optimisations.
  bool has_lookahead = false;
};

// Translates `pattern` (UTF-8) compiled with `flags` (Python's values).
// Throws ValueError "invalid regular expression: <message> at position N"
// (N in code points) for anything Python's parser refuses, for a pattern
// that is not UTF-8, and for the unsupported constructs above.
// `explicit_classes` picks the explicit form of \w \W \d \D \b \B over
// PCRE2's own (above).
Translation translate(std::string_view pattern, int flags, bool explicit_classes = false);

}  // namespace quarrin::regex::detail
