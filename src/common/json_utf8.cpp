#include "common/json_utf8.h"

#include <cstdio>
#include <cstring>

#include "common/errors.h"

namespace quarrin::json::detail {

bool is_ascii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t acc = 0;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    acc |= w;
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    acc |= static_cast<unsigned char>(*p++);
    --n;
  }
  return (acc & 0x8080808080808080ull) == 0;
}

size_t find_invalid_utf8(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto* p = begin;
  while (p < end) {
    // Skip ASCII eight bytes at a time.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t n = utf8_sequence_length(p, end);
    if (n == 0) return static_cast<size_t>(p - begin);
    p += n;
  }
  return std::string_view::npos;
}

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// How the host's decoder reports the bad sequence at `p`: the reason and how
// many bytes its error range covers.
const char* describe(const unsigned char* p, const unsigned char* end, size_t* range) {
  const unsigned char c = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  *range = 1;
  if (c < 0xC2 || c >= 0xF5) return "invalid start byte";
  size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // Check each following byte as the decoder does, stopping at the first
  // that cannot continue the sequence.
  for (size_t i = 1; i < need; ++i) {
    if (i >= avail) {
      *range = avail;
      return "unexpected end of data";
    }
    unsigned char b = p[i];
    bool ok = is_continuation(b);
    if (ok && i == 1) {
      if (c == 0xE0) ok = b >= 0xA0;
      else if (c == 0xED) ok = b < 0xA0;
      else if (c == 0xF0) ok = b >= 0x90;
      else if (c == 0xF4) ok = b < 0x90;
    }
    if (!ok) {
      *range = i;
      return "invalid continuation byte";
    }
  }
  return "invalid start byte";  // not reached for a position find_invalid_utf8 returned
}

}  // namespace

void throw_utf8_error(std::string_view text, size_t pos) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  size_t range = 1;
  const char* reason = describe(begin + pos, begin + text.size(), &range);
  char buf[160];
  if (range == 1) {
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                  begin[pos], pos, reason);
  } else {
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", pos,
                  pos + range - 1, reason);
  }
  throw UnicodeError(buf);
}

size_t count_code_points(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace quarrin::json::detail
