// UTF-8 as the host reads and writes it: the one place in the engine that
// knows the encoding. Validity is what `bytes.decode("utf-8")` accepts: no
// overlong forms, no encoded surrogates (ED A0..BF), nothing above U+10FFFF,
// no sequence cut short. A refusal names the same bytes with the same words
// as the host's UnicodeDecodeError, and replacement follows the host's
// errors="replace" (one U+FFFD per maximal invalid subpart).
//
// A str of the host may hold a lone surrogate (U+D800 to U+DFFF), which no
// UTF-8 can. The engine carries one as its three-byte form (ED A0..BF
// 80..BF), the bytes the host's "surrogatepass" encoding gives: decode() and
// encode() below take and give it as the surrogate's code point, so the
// str functions count, cut and case it as the host does. It never reaches a
// file or the network as it is: the JSON writer escapes it as the host's
// json does (\udXXX), and where the host encodes the text to UTF-8 itself
// (a hash, a path, a text file) check_encodable() fails as the host does.
// Validity (is_valid, check) stays what the host's decoder accepts, so such
// bytes read from a file are refused there.
//
// Text in the engine is UTF-8 in std::string / std::string_view. The scanning
// functions skip ASCII eight bytes at a time; the per-character ones are
// inline, for the JSON reader and writer and the str functions' loops.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quarrin::utf8 {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;
inline constexpr char32_t kReplacementChar = 0xFFFD;
// U+FFFD encoded.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

// True for a continuation byte (10xxxxxx).
inline bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// The end of the run of ASCII bytes that starts at s[i] (s.size() when the
// run reaches the end). REQUIRES: i <= s.size().
inline size_t skip_ascii(std::string_view s, size_t i) noexcept {
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Length (1 to 4) of the valid character that starts at `p`, or 0 when the
// bytes from `p` to `end` do not start one. REQUIRES: p < end.
inline size_t sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char c = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  if (c < 0xC2) return c < 0x80 ? 1 : 0;  // ASCII; a lone continuation or C0/C1
  if (c < 0xE0) return (avail >= 2 && is_continuation(p[1])) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3) return 0;
    const unsigned char c1 = p[1];
    if (!is_continuation(c1) || !is_continuation(p[2])) return 0;
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (avail < 4) return 0;
    const unsigned char c1 = p[1];
    if (!is_continuation(c1) || !is_continuation(p[2]) || !is_continuation(p[3])) return 0;
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// 3 when the bytes from `p` to `end` start the three-byte form of a lone
// surrogate, else 0. REQUIRES: p < end.
inline size_t surrogate_length(const unsigned char* p, const unsigned char* end) noexcept {
  return end - p >= 3 && p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF && is_continuation(p[2]) ? 3 : 0;
}

// sequence_length(), also taking the three-byte form of a surrogate: the
// length of one code point of the engine's text, or 0 for a malformed byte.
inline size_t text_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const size_t n = sequence_length(p, end);
  return n != 0 ? n : surrogate_length(p, end);
}

// The same for the character at s[i]. REQUIRES: i < s.size().
inline size_t sequence_length(std::string_view s, size_t i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return sequence_length(p + i, p + s.size());
}

// The code point of the valid `len`-byte character at `p`, where `len` is
// what sequence_length() returned for it (1 to 4).
inline char32_t decode_valid(const unsigned char* p, size_t len) noexcept {
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// Decodes the code point that starts at s[i] and moves i past it.
// REQUIRES: i < s.size(). The three-byte form of a surrogate yields the
// surrogate. A malformed byte (bad lead or continuation byte, overlong
// form, above U+10FFFF, cut short) yields kReplacementChar and advances i
// by that one byte.
inline char32_t decode(std::string_view s, size_t& i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (p[0] < 0x80) {
    ++i;
    return p[0];
  }
  const size_t len = text_sequence_length(p, reinterpret_cast<const unsigned char*>(s.data()) + s.size());
  if (len == 0) {
    ++i;
    return kReplacementChar;
  }
  i += len;
  return decode_valid(p, len);
}

// Decodes the code point that ends just before s[i] and moves i back to its
// first byte. REQUIRES: 0 < i <= s.size(). On valid UTF-8 this is the exact
// reverse of decode(); a malformed byte yields kReplacementChar and one step.
char32_t decode_before(std::string_view s, size_t& i) noexcept;

// Writes the UTF-8 form of `cp` to `out` and returns its length (1 to 4).
// A surrogate is written in its three-byte form, a value above U+10FFFF as
// U+FFFD.
inline size_t encode(char32_t cp, char out[4]) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp > kMaxCodePoint) cp = kReplacementChar;
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 form of `cp` to `out` (see encode()).
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  char buf[4];
  out.append(buf, encode(cp, buf));
}

// Forward iteration over the code points of UTF-8 text (decode() for each):
//   for (char32_t cp : utf8::CodePoints(text)) ...
// The iterator's offset() is the byte offset of the current code point.
// Borrows the text, which must outlive the iteration.
class CodePoints {
 public:
  class Iterator {
   public:
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(std::string_view s, size_t pos) : s_(s), pos_(pos) { load(); }
    char32_t operator*() const { return cp_; }
    size_t offset() const { return pos_; }
    Iterator& operator++() {
      pos_ = next_;
      load();
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& o) const { return pos_ == o.pos_; }

   private:
    void load() {
      next_ = pos_;
      if (pos_ < s_.size()) cp_ = decode(s_, next_);
    }
    std::string_view s_;
    size_t pos_ = 0;
    size_t next_ = 0;
    char32_t cp_ = 0;
  };

  explicit CodePoints(std::string_view s) : s_(s) {}
  Iterator begin() const { return Iterator(s_, 0); }
  Iterator end() const { return Iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

// Byte offset of the first character of `s` that is not valid UTF-8, or
// std::string_view::npos when all of `s` is valid.
size_t find_invalid(std::string_view s) noexcept;

// True when `s` is valid UTF-8 throughout.
inline bool is_valid(std::string_view s) noexcept { return find_invalid(s) == std::string_view::npos; }

// s.decode("utf-8") in strict mode: returns when `s` is valid, else throws
// UnicodeDecodeError with the host's message for the first bad
// spot, e.g. "'utf-8' codec can't decode byte 0xff in position 3: invalid
// start byte" or "'utf-8' codec can't decode bytes in position 5-6:
// unexpected end of data".
void check(std::string_view s);

// Throws the UnicodeDecodeError check() throws for the malformed character at
// byte `pos` of `s`. REQUIRES: pos == find_invalid(s).
[[noreturn]] void throw_decode_error(std::string_view s, size_t pos);

// Byte offset of the first character of `s` that is neither valid UTF-8 nor
// the three-byte form of a surrogate, or npos: whether `s` is text the
// engine can hold.
size_t find_invalid_text(std::string_view s) noexcept;

// Byte offset of the first three-byte form of a surrogate in `s`, or npos.
size_t find_surrogate(std::string_view s) noexcept;
inline bool has_surrogate(std::string_view s) noexcept { return find_surrogate(s) != std::string_view::npos; }

// str.encode("utf-8") in strict mode: returns when `s` holds no surrogate,
// else throws UnicodeEncodeError as the host does for the first run of
// surrogates ("'utf-8' codec can't encode character '\ud800' in position
// 3: surrogates not allowed"; "characters in position 3-4" for a run).
// REQUIRES: find_invalid_text(s) == npos.
void check_encodable(std::string_view s);

// os.fsencode(s) where the file system encoding is UTF-8: the bytes a path
// has on disk. A surrogate U+DC80..U+DCFF, the host's surrogateescape form
// of an undecodable byte, becomes that byte 0x80..0xFF; any other surrogate
// throws the UnicodeEncodeError os.fsencode() throws ("... in position 3:
// surrogates not allowed"). REQUIRES: find_invalid_text(s) == npos.
std::string encode_surrogateescape(std::string_view s);

// os.fsdecode(bytes): UTF-8 text, each byte the strict decoder refuses
// becoming the surrogate U+DC00 + byte. Inverse of encode_surrogateescape().
std::string decode_surrogateescape(std::string_view bytes);

// True when every byte of `s` is below 0x80.
bool is_ascii(std::string_view s) noexcept;

// The number of code points in valid UTF-8 `s` (of bytes that are not
// continuation bytes, on any input).
size_t count_code_points(std::string_view s) noexcept;

// s.decode("utf-8", errors="replace"), encoded back to UTF-8: each invalid
// byte, and each maximal prefix of a valid sequence that is cut short (by an
// unexpected byte or by the end of `s`), becomes one U+FFFD.
std::string decode_replace(std::string_view s);

// The code points of `s` (decode() for each, so a malformed byte gives one
// U+FFFD), and back.
std::u32string to_code_points(std::string_view s);
std::string from_code_points(std::u32string_view cps);

}  // namespace quarrin::utf8
