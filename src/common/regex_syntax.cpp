/*
 * Splits `re` syntax into tokens with one token of lookahead, and reads names, group numbers and
 * octal escapes from them. next_ holds the token not yet consumed and index_ points just past it,
 * so every read moves on through advance and errors are placed by stepping back from tell().
 * Because advance reads ahead, a trailing backslash throws as soon as the token before it is
 * consumed, or in the constructor or seek if it comes first there.
 */
#include "common/regex_syntax.h"

#include <algorithm>

#include "common/errors.h"
#include "common/host_profile.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace quarrin::regex::detail {

std::string quoted(const std::u32string& name) {
  std::string out = "'";
  out += utf8::from_code_points(name);
  out += '\'';
  return out;
}

bool is_identifier(const std::u32string& s) {
  // str.isidentifier(): XID_Start or "_", then XID_Continue, from the
  // host's own tables.
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!unicode::has(s[i], i == 0 ? unicode::Flag::kIdStart : unicode::Flag::kIdContinue)) return false;
  }
  return true;
}

std::optional<std::string> group_number(const std::u32string& name) {
  std::string digits;
  if (!host::host_profile().regex_int_group_numbers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_digit)) return std::nullopt;
    for (char32_t c : name) digits += static_cast<char>(c);
  } else {
    // int(name): whitespace around, a sign, digits with single underscores
    // between them.
    size_t i = 0;
    size_t end = name.size();
    while (i < end && unicode::is_space(name[i])) ++i;
    while (end > i && unicode::is_space(name[end - 1])) --end;
    bool negative = false;
    if (i < end && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
    bool after_digit = false;
    // after_digit admits an underscore only between two digits: "1_2" gives 12, while "1__2" and
    // "1_" give nullopt.
    for (; i < end; ++i) {
      const int value = unicode::decimal_value(name[i]);
      if (value >= 0) {
        digits += static_cast<char>('0' + value);
        after_digit = true;
      } else if (name[i] == '_' && after_digit && i + 1 < end) {
        after_digit = false;
      } else {
        return std::nullopt;
      }
    }
    // Refuses a name that was empty, only whitespace or a bare sign, since the loop then read no
    // digit.
    if (!after_digit) return std::nullopt;
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    // "-0" passes and ends as "0"; "-1" is refused.
    if (negative && !zero) return std::nullopt;
  }
  // Without leading zeros the length of the result bounds its value, which parse_template relies
  // on before converting it.
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

void syntax_error(const char* what, const std::string& message, size_t position) {
  throw ValueError(std::string(what) + ": " + message + " at position " + std::to_string(position));
}

std::string Tok::text() const {
  std::string s;
  if (esc) s += '\\';
  if (!none) utf8::append(s, ch);
  return s;
}

Tokenizer::Tokenizer(const std::u32string& s, const char* what) : s_(s), what_(what) { advance(); }

Tok Tokenizer::get() {
  Tok t = next_;
  advance();
  return t;
}

bool Tokenizer::match(char32_t c) {
  if (!next_.is(c)) return false;
  advance();
  return true;
}

void Tokenizer::seek(size_t index) {
  index_ = index;
  advance();
}

void Tokenizer::error(const std::string& message, size_t offset) const {
  syntax_error(what_, message, tell() - offset);
}

std::u32string Tokenizer::getwhile(size_t n, bool (*pred)(char32_t)) {
  std::u32string out;
  while (out.size() < n && next_.plain(pred)) out += get().ch;
  return out;
}

std::u32string Tokenizer::getuntil(char32_t terminator, const std::string& name) {
  std::u32string out;
  while (true) {
    Tok c = get();
    if (c.none) {
      if (out.empty()) error("missing " + name);
      // At the end of input tell() is the length of the text, so stepping back out.size() lands on
      // the first character of the name. This works because the backslash of an escaped token is
      // kept in `out` and counted.
      error("missing " + utf8::from_code_points(std::u32string_view(&terminator, 1)) + ", unterminated name",
            out.size());
    }
    if (c.is(terminator)) {
      if (out.empty()) error("missing " + name, 1);
      return out;
    }
    if (c.esc) out += U'\\';
    out += c.ch;
  }
}

uint32_t Tokenizer::octal_value(const std::u32string& digits) const {
  uint32_t value = 0;
  for (char32_t d : digits) value = value * 8 + (d - '0');
  if (value > 0377) {
    // The digits and their backslash are already consumed: for `\400` at the start of the text
    // tell() is 4, and the error lands on 0.
    error("octal escape value \\" + utf8::from_code_points(digits) + " outside of range 0-0o377",
          digits.size() + 1);
  }
  return value;
}

std::optional<uint32_t> Tokenizer::digit_escape(char32_t first, std::u32string& digits) {
  digits.assign(1, first);
  if (next_.plain(is_digit)) {
    digits += get().ch;
    // `\1011` yields 65 and leaves the last 1 unread, while `\18` yields nullopt with "18" in
    // `digits`.
    if (is_octal(digits[0]) && is_octal(digits[1]) && next_.plain(is_octal)) {
      digits += get().ch;
      return octal_value(digits);
    }
  }
  return std::nullopt;
}

void Tokenizer::advance() {
  if (index_ >= s_.size()) {
    next_ = Tok{};
    return;
  }
  char32_t c = s_[index_];
  if (c == '\\') {
    if (index_ + 1 >= s_.size()) syntax_error(what_, "bad escape (end of pattern)", s_.size() - 1);
    next_ = Tok{false, true, s_[index_ + 1]};
    index_ += 2;
  } else {
    next_ = Tok{false, false, c};
    index_ += 1;
  }
}

}  // namespace quarrin::regex::detail
