/*
 * Turns a replacement template into an ordered list of literal and group pieces. The loop decodes
 * plain text and escapes into one pending literal, and add_group flushes it before each group
 * reference, so adjacent text and escapes share a piece. The tokenizer runs over code points, so
 * error positions count those, while the literals are built as UTF-8.
 */
#include "common/regex_template.h"

#include <algorithm>

#include "common/errors.h"
#include "common/regex_syntax.h"
#include "common/utf8.h"

namespace quarrin::regex::detail {
namespace {
constexpr char kTemplateError[] = "invalid replacement template";
}  // namespace

std::vector<TemplatePiece> parse_template(std::string_view repl, size_t group_count,
                                          const std::vector<std::pair<std::string, size_t>>& names) {
  if (!utf8::is_valid(repl)) throw ValueError("invalid replacement template: not valid UTF-8");
  const std::u32string cps = utf8::to_code_points(repl);
  Tokenizer s(cps, kTemplateError);
  std::vector<TemplatePiece> pieces;
  std::string literal;
  auto add_group = [&](size_t index, size_t offset) {
    // The offset leads back from the token after the reference to its name or number: for `\g<9>`
    // tell() is 5 and the offset 2, so position 3 is reported.
    if (index > group_count) s.error("invalid group reference " + std::to_string(index), offset);
    if (!literal.empty()) pieces.push_back(TemplatePiece{std::move(literal), TemplatePiece::kNoGroup});
    // A moved-from string has an unspecified value, so it is emptied before it collects the next
    // literal.
    literal.clear();
    pieces.push_back(TemplatePiece{"", index});
  };
  while (true) {
    Tok t = s.get();
    if (t.none) break;
    if (!t.esc) {
      utf8::append(literal, t.ch);
      continue;
    }
    char32_t c = t.ch;
    if (c == 'g') {
      if (!s.match('<')) s.error("missing <");
      std::u32string name = s.getuntil('>', "group name");
      size_t index = 0;
      if (is_identifier(name)) {
        std::string key = utf8::from_code_points(name);
        auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == key; });
        if (it == names.end()) throw IndexError("unknown group name " + quoted(name));
        index = it->second;
      } else {
        const std::optional<std::string> number = group_number(name);
        if (!number) s.error("bad character in group name " + quoted(name), name.size() + 1);
        // The length test comes first because stoull throws std::out_of_range for a value it
        // cannot hold; kMaxGroups itself has ten digits.
        if (number->size() > 10 || std::stoull(*number) >= kMaxGroups) {
          s.error("invalid group reference " + *number, name.size() + 1);
        }
        index = std::stoull(*number);
      }
      add_group(index, name.size() + 1);
    } else if (c == '0') {
      uint32_t value = 0;
      // Takes at most two more digits, so `\0101` is code point 8 followed by a literal 1.
      for (int k = 0; k < 2 && s.next().plain(is_octal); ++k) value = value * 8 + (s.get().ch - '0');
      utf8::append(literal, value & 0xFF);
    } else if (is_digit(c)) {
      std::u32string digits;
      if (const auto octal = s.digit_escape(c, digits)) {
        utf8::append(literal, *octal);
        continue;
      }
      // At most two digits get here, so the index cannot exceed 99: `\12` is group 12, not an
      // octal escape.
      size_t index = 0;
      for (char32_t d : digits) index = index * 10 + (d - '0');
      add_group(index, digits.size());
    } else {
      switch (c) {
        case 'a': literal += '\a'; break;
        case 'b': literal += '\b'; break;
        case 'f': literal += '\f'; break;
        case 'n': literal += '\n'; break;
        case 'r': literal += '\r'; break;
        case 't': literal += '\t'; break;
        case 'v': literal += '\v'; break;
        case '\\': literal += '\\'; break;
        default:
          if (is_ascii_letter(c)) s.error("bad escape " + t.text(), 2);
          literal += t.text();  // Python keeps unknown non-letter escapes whole
      }
    }
  }
  if (!literal.empty()) pieces.push_back(TemplatePiece{std::move(literal), TemplatePiece::kNoGroup});
  return pieces;
}

}  // namespace quarrin::regex::detail
