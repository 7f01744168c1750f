// The reading side shared by the pattern translator and the replacement
// template parser: the host's tokenizer for `re` syntax (a token is one code
// point, or a backslash with the code point after it), its error form, and
// small code point helpers (UTF-8 itself is in utf8.h). Internal to the
// regex layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrin::regex::detail {

inline constexpr uint64_t kMaxGroups = 1073741823ULL;  // Python's MAXGROUPS

inline bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
inline bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_octal(char32_t c) { return c >= '0' && c <= '7'; }
inline bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `name` quoted as Python's %r shows a plain name: 'name'.
std::string quoted(const std::u32string& name);

// A group name as Python's str.isidentifier sees it, for ASCII; any
// non-ASCII code point is let through (no identifier tables here).
bool is_identifier(const std::u32string& s);

// A numeric group reference (`(?(N)...)`, `\g<N>`) as the host's re reads
// it: ASCII digits; where the host reads it with int()
// (HostProfile::regex_int_group_numbers), int()'s syntax as well (any
// decimal digits, a sign, single underscores between digits, surrounding
// whitespace). Returns the value's decimal digits without leading zeros
// ("0" for zero); nothing for text that is no number, or a negative one.
std::optional<std::string> group_number(const std::u32string& name);

// Throws ValueError "<what>: <message> at position <position>".
[[noreturn]] void syntax_error(const char* what, const std::string& message, size_t position);

struct Tok {
  bool none = true;  // past the end
  bool esc = false;  // a backslash and `ch`
  char32_t ch = 0;
  size_t size() const { return none ? 0 : esc ? 2 : 1; }
  bool is(char32_t c) const { return !none && !esc && ch == c; }
  bool plain(bool (*pred)(char32_t)) const { return !none && !esc && pred(ch); }
  // The token as written ("a", "\\d").
  std::string text() const;
};

// The host's re tokenizer (re/_parser.py Tokenizer) over decoded code
// points, with the same positions for errors. Borrows `s`.
class Tokenizer {
 public:
  // `what` starts every error message. Throws for a trailing backslash
  // when it becomes the next token.
  Tokenizer(const std::u32string& s, const char* what);

  const Tok& next() const { return next_; }
  Tok get();
  // Consumes the next token if it is the plain code point `c`.
  bool match(char32_t c);
  // The position of the next token.
  size_t tell() const { return index_ - next_.size(); }
  void seek(size_t index);
  // Throws the ValueError for `message` at tell() - offset.
  [[noreturn]] void error(const std::string& message, size_t offset = 0) const;

  // Up to `n` plain tokens satisfying `pred`.
  std::u32string getwhile(size_t n, bool (*pred)(char32_t));
  // Tokens up to `terminator` (consumed, not returned); an escaped token
  // keeps its backslash. `name` names what is missing in errors.
  std::u32string getuntil(char32_t terminator, const std::string& name);

  // The value of the octal escape `digits` just read (one to three octal
  // digits). Throws the host's "octal escape value \ooo outside of range
  // 0-0o377" above 0o377.
  uint32_t octal_value(const std::u32string& digits) const;
  // A numeric escape after its backslash and first digit `first`, read as
  // the host reads one: a second digit, and a third when all three are
  // octal. Returns the value of a three-digit octal escape (octal_value), or
  // nullopt with `digits` holding the one or two digits of a group number.
  std::optional<uint32_t> digit_escape(char32_t first, std::u32string& digits);

 private:
  void advance();

  const std::u32string& s_;
  const char* what_;
  size_t index_ = 0;
  Tok next_;
};

}  // namespace quarrin::regex::detail
