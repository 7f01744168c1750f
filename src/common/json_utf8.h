// UTF-8 checks shared by the JSON reader, writer and conversions.
//
// Validity is the host's: what `bytes.decode("utf-8")` accepts (no overlong
// forms, no encoded surrogates, nothing above U+10FFFF), and a refusal names
// the same bytes with the same words as the host's UnicodeDecodeError.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarrin::json::detail {

// Length (2 to 4) of the valid multi-byte sequence at `p`, whose first byte
// is >= 0x80, or 0 when the bytes from `p` to `end` do not start one.
// REQUIRES: p < end.
inline size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    return (avail >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  }
  if (c < 0xF0) {
    if (avail < 3) return 0;
    const unsigned char c1 = p[1];
    if ((c1 & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (avail < 4) return 0;
    const unsigned char c1 = p[1];
    if ((c1 & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Decodes the valid sequence of `len` bytes at `p` (as returned by
// utf8_sequence_length) to its code point.
inline uint32_t utf8_decode(const unsigned char* p, size_t len) {
  switch (len) {
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
             (p[3] & 0x3Fu);
  }
}

// Writes the UTF-8 form of code point `cp` at `out` (room for 4 bytes) and
// returns its length. `cp` may be a surrogate: the reader keeps a lone one
// only until it refuses the document.
inline size_t write_utf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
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

// Byte offset of the first byte where `text` stops being valid UTF-8, or
// std::string_view::npos when all of it is valid.
size_t find_invalid_utf8(std::string_view text);

// Throws quarrin::UnicodeError with the host's message for the invalid
// UTF-8 found at byte `pos` of `text` ("'utf-8' codec can't decode byte 0xff
// in position 3: invalid start byte").
// REQUIRES: `pos` was returned by find_invalid_utf8(text).
[[noreturn]] void throw_utf8_error(std::string_view text, size_t pos);

// Number of code points in valid UTF-8 `text`.
size_t count_code_points(std::string_view text);

// True when every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

}  // namespace quarrin::json::detail
