// Unicode character properties as the host Python sees them (UTF-8 itself is
// in utf8.h; the old UTF-8 names here forward to it).
//
// The property tables are generated at build time from the host's own str
// methods and unicodedata (tools/gen_unicode_tables.py), so every query here
// answers exactly what the same method gives on a one-character str:
// is_space(cp) == chr(cp).isspace(), to_lower(cp) == chr(cp).lower(), ...
// Code points above U+10FFFF have no properties (category Cn, no flags).
//
// Text in the engine is UTF-8 in std::string / std::string_view. Functions
// that walk text REQUIRE valid UTF-8 (Python str values crossing a binding
// are); on malformed input they stay memory-safe and read each bad byte as
// one U+FFFD, but what they return is otherwise unspecified. Check text from
// outside with utf8::is_valid / utf8::check first.
//
// The ASCII range is answered from a small inline table; everything here is
// pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace quarrin::unicode {

inline constexpr char32_t kMaxCodePoint = utf8::kMaxCodePoint;
inline constexpr char32_t kReplacementChar = utf8::kReplacementChar;

// Per-code-point flags, each equal to a host str method on chr(cp).
enum class Flag : uint32_t {
  kSpace = 1u << 0,           // isspace()
  kAlnum = 1u << 1,           // isalnum()
  kDecimal = 1u << 2,         // isdecimal()
  kDigit = 1u << 3,           // isdigit()
  kNumeric = 1u << 4,         // isnumeric(): has a Unicode numeric type
  kAlpha = 1u << 5,           // isalpha(): general category Lu, Ll, Lt, Lm or Lo
  kUpper = 1u << 6,           // isupper() (the Uppercase property)
  kLower = 1u << 7,           // islower() (the Lowercase property)
  kTitle = 1u << 8,           // general category Lt
  kCased = 1u << 9,           // Cased, as lower() uses it for final sigma
  kCaseIgnorable = 1u << 10,  // Case_Ignorable, likewise
  kLineBreak = 1u << 11,      // a line boundary of splitlines()
  kPrintable = 1u << 12,      // isprintable()
  kIdStart = 1u << 13,        // isidentifier() (XID_Start or "_")
  kIdContinue = 1u << 14,     // ("a" + c).isidentifier() (XID_Continue)
  kWord = 1u << 15,           // \w of the host's re: isalnum() or "_"
};

// General categories, in the order the generated tables number them.
enum class Category : uint8_t {
  kLu, kLl, kLt, kLm, kLo, kMn, kMc, kMe, kNd, kNl, kNo,
  kPc, kPd, kPs, kPe, kPi, kPf, kPo, kSm, kSc, kSk, kSo,
  kZs, kZl, kZp, kCc, kCf, kCs, kCo, kCn,
};

namespace detail {

// One shared property record; see tools/gen_unicode_tables.py.
struct Record {
  uint32_t flags;    // Flag bits, plus two bits marking multi-code-point case maps
  int32_t lower;     // delta to the lower-case code point, or kSpecialCase offset
  int32_t upper;     // likewise for upper case
  uint8_t category;  // Category
  int8_t digit;      // unicodedata.digit(c, -1)
};

inline constexpr uint32_t kFlagMask = 0xFFFFu;

// Flags of the 128 ASCII code points (generated).
extern const uint32_t kAsciiFlags[128];

// The record of any code point; above U+10FFFF, that of an unassigned one.
const Record& record(char32_t cp) noexcept;

}  // namespace detail

// The version of the Unicode database the tables come from ("14.0.0").
std::string_view unicode_version() noexcept;

// All Flag bits of `cp`, OR-ed together.
inline uint32_t flags(char32_t cp) noexcept {
  return cp < 0x80 ? detail::kAsciiFlags[cp] : (detail::record(cp).flags & detail::kFlagMask);
}
inline bool has(char32_t cp, Flag f) noexcept { return (flags(cp) & static_cast<uint32_t>(f)) != 0; }

inline bool is_space(char32_t cp) noexcept { return has(cp, Flag::kSpace); }
inline bool is_alnum(char32_t cp) noexcept { return has(cp, Flag::kAlnum); }
inline bool is_decimal(char32_t cp) noexcept { return has(cp, Flag::kDecimal); }
inline bool is_digit(char32_t cp) noexcept { return has(cp, Flag::kDigit); }
inline bool is_numeric(char32_t cp) noexcept { return has(cp, Flag::kNumeric); }
inline bool is_alpha(char32_t cp) noexcept { return has(cp, Flag::kAlpha); }
inline bool is_upper(char32_t cp) noexcept { return has(cp, Flag::kUpper); }
inline bool is_lower(char32_t cp) noexcept { return has(cp, Flag::kLower); }
inline bool is_title(char32_t cp) noexcept { return has(cp, Flag::kTitle); }
inline bool is_cased(char32_t cp) noexcept { return has(cp, Flag::kCased); }
inline bool is_case_ignorable(char32_t cp) noexcept { return has(cp, Flag::kCaseIgnorable); }
inline bool is_line_break(char32_t cp) noexcept { return has(cp, Flag::kLineBreak); }
inline bool is_printable(char32_t cp) noexcept { return has(cp, Flag::kPrintable); }
inline bool is_word(char32_t cp) noexcept { return has(cp, Flag::kWord); }
// The end of the longest run of `[\w.]` characters (the host's re, str
// patterns: a dotted module name) starting at byte i of valid UTF-8 `s`; i
// when there is none.
size_t dotted_name_end(std::string_view s, size_t i) noexcept;
// A letter: general category Lu, Ll, Lt, Lm or Lo (the same set as is_alpha).
inline bool is_letter_category(char32_t cp) noexcept { return has(cp, Flag::kAlpha); }
// Has a Unicode numeric type (decimal, digit or numeric): "2", "²", "½", "五".
inline bool has_numeric_type(char32_t cp) noexcept { return has(cp, Flag::kNumeric); }

Category category(char32_t cp) noexcept;
// The two-letter name of a category ("Lu"), as unicodedata.category gives it.
std::string_view category_name(Category c) noexcept;

// unicodedata.digit(c, -1): 0..9 for digits (decimal ones included), else -1.
int digit_value(char32_t cp) noexcept;
// unicodedata.decimal(c, -1).
int decimal_value(char32_t cp) noexcept;

// Full case mappings of one code point without context (chr(cp).lower(),
// chr(cp).upper()): writes 1 to 3 code points to `out` and returns how many.
// The final-sigma rule needs context; pystr::lower applies it.
size_t to_lower(char32_t cp, char32_t out[3]) noexcept;
size_t to_upper(char32_t cp, char32_t out[3]) noexcept;

// Properties of the `count` code points from `first` on, for bulk checks of
// the tables against the host: out_flags[k] = flags(first + k),
// out_category[k] = category(...), out_digit[k] = digit_value(...).
// Each output may be null to skip it. REQUIRES: each non-null output holds
// `count` items.
void properties_range(char32_t first, size_t count, uint32_t* out_flags,
                      uint8_t* out_category, int8_t* out_digit) noexcept;

// ---- UTF-8 ----------------------------------------------------------------
// The encoding lives in utf8.h; these older names forward to it.

// utf8::decode: the code point at s[i], moving i past it (U+FFFD and one byte if malformed).
inline char32_t decode(std::string_view s, size_t& i) noexcept { return utf8::decode(s, i); }
// utf8::decode_before: the code point ending before s[i], moving i back to its start.
inline char32_t decode_before(std::string_view s, size_t& i) noexcept { return utf8::decode_before(s, i); }
// utf8::encode: writes cp (U+FFFD for a surrogate or above U+10FFFF), returns 1..4.
inline size_t encode(char32_t cp, char out[4]) noexcept { return utf8::encode(cp, out); }
// utf8::append: appends the UTF-8 form of cp to out.
inline void append_utf8(std::string& out, char32_t cp) { utf8::append(out, cp); }
// utf8::is_valid: whether s is valid UTF-8 as the host's decoder sees it.
inline bool is_valid_utf8(std::string_view s) noexcept { return utf8::is_valid(s); }
// utf8::check: throws UnicodeError with the host's UnicodeDecodeError text.
inline void check_utf8(std::string_view s) { utf8::check(s); }
// utf8::CodePoints: forward iteration over code points with byte offsets.
using CodePoints = utf8::CodePoints;

}  // namespace quarrin::unicode
