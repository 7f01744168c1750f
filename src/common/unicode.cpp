/*
 * Answers property and case queries from generated constant tables. The high bits of a code point
 * pick a block, the low bits a slot in it, and the slot gives the index of a record that many code
 * points can share. Digit and case queries settle ASCII by comparison before any lookup.
 */
#include "common/unicode.h"

#include <string>

namespace quarrin::unicode {
namespace detail {

#include "unicode_tables.inc"

// Q16 expands to sixteen elements, so the eight uses fill indexes 0 to 127 in order.
const uint32_t kAsciiFlags[128] = {
#define Q(i) kAsciiFlagsData[i], kAsciiFlagsData[i + 1], kAsciiFlagsData[i + 2], kAsciiFlagsData[i + 3]
#define Q16(i) Q(i), Q(i + 4), Q(i + 8), Q(i + 12)
    Q16(0), Q16(16), Q16(32), Q16(48), Q16(64), Q16(80), Q16(96), Q16(112),
#undef Q16
#undef Q
};

namespace {
constexpr char32_t kBlockMask = (char32_t{1} << kShift) - 1;
const Record& unassigned_record() noexcept {
  // U+10FFFF is a noncharacter: category Cn, no flags, maps to itself.
  return kRecords[kStage2[(size_t{kStage1[kMaxCodePoint >> kShift]} << kShift) +
                          (kMaxCodePoint & kBlockMask)]];
}
}  // namespace

const Record& record(char32_t cp) noexcept {
  // Must come before the lookup, since the shifted code point indexes kStage1 directly.
  if (cp > kMaxCodePoint) return unassigned_record();
  return kRecords[kStage2[(size_t{kStage1[cp >> kShift]} << kShift) + (cp & kBlockMask)]];
}

}  // namespace detail

namespace {

// Without `special`, `field` is a signed delta: U+00E9 with -32 gives U+00C9. With it, `field` is
// an offset into kSpecialCase, where a count comes before the code points; that count must not
// exceed 3, the room in `out`.
size_t map_case(char32_t cp, int32_t field, bool special, char32_t out[3]) noexcept {
  if (!special) {
    out[0] = static_cast<char32_t>(static_cast<int64_t>(cp) + field);
    return 1;
  }
  const char32_t* entry = detail::kSpecialCase + field;
  size_t n = entry[0];
  for (size_t k = 0; k < n; ++k) out[k] = entry[1 + k];
  return n;
}

}  // namespace

std::string_view unicode_version() noexcept { return detail::kUnicodeVersion; }

Category category(char32_t cp) noexcept {
  return static_cast<Category>(detail::record(cp).category);
}

std::string_view category_name(Category c) noexcept {
  // Indexed by the enumerator's value, so the order must match Category.
  static constexpr std::string_view kNames[] = {
      "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
      "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So",
      "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};
  auto i = static_cast<size_t>(c);
  return i < std::size(kNames) ? kNames[i] : std::string_view("Cn");
}

int digit_value(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') ? static_cast<int>(cp - '0') : -1;
  return detail::record(cp).digit;
}

// Digits that are not decimal give -1 here: superscript two has the digit value 2 but no decimal
// value.
int decimal_value(char32_t cp) noexcept { return is_decimal(cp) ? digit_value(cp) : -1; }

size_t to_lower(char32_t cp, char32_t out[3]) noexcept {
  if (cp < 0x80) {
    out[0] = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return 1;
  }
  if (cp > kMaxCodePoint) {
    out[0] = cp;
    return 1;
  }
  const detail::Record& r = detail::record(cp);
  return map_case(cp, r.lower, (r.flags & detail::kLowerSpecial) != 0, out);
}

size_t to_upper(char32_t cp, char32_t out[3]) noexcept {
  if (cp < 0x80) {
    out[0] = (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return 1;
  }
  if (cp > kMaxCodePoint) {
    out[0] = cp;
    return 1;
  }
  const detail::Record& r = detail::record(cp);
  return map_case(cp, r.upper, (r.flags & detail::kUpperSpecial) != 0, out);
}

void properties_range(char32_t first, size_t count, uint32_t* out_flags,
                      uint8_t* out_category, int8_t* out_digit) noexcept {
  for (size_t k = 0; k < count; ++k) {
    const char32_t cp = first + static_cast<char32_t>(k);
    if (out_flags) out_flags[k] = flags(cp);
    if (out_category) out_category[k] = static_cast<uint8_t>(category(cp));
    if (out_digit) out_digit[k] = static_cast<int8_t>(digit_value(cp));
  }
}

// `i` moves only past accepted characters, so the result is the start of the first refused one:
// "a.b-c" from 0 gives 3.
size_t dotted_name_end(std::string_view s, size_t i) noexcept {
  while (i < s.size()) {
    size_t next = i;
    char32_t c = utf8::decode(s, next);
    if (c != '.' && !is_word(c)) break;
    i = next;
  }
  return i;
}

}  // namespace quarrin::unicode
