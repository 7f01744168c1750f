#include "common/utf8.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "common/errors.h"

namespace quarrin::utf8 {
namespace {

enum class Fault { kInvalidStart, kInvalidContinuation, kUnexpectedEnd };

struct BadSpan {
  size_t length;  // bytes of the maximal invalid subpart (1 to 3)
  Fault fault;
};

// How the host's decoder sees the malformed character at p (sequence_length
// returned 0 for it): the reason, and how many bytes it takes as one error
// (one U+FFFD under errors="replace"). The allowed range of the second byte
// depends on the lead byte (no overlong forms, no surrogates, nothing above
// U+10FFFF); later bytes are plain continuation bytes.
BadSpan describe(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char b0 = p[0];
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 >= 0xE1 && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else {
    return {1, Fault::kInvalidStart};  // 80..C1, F5..FF
  }
  const auto avail = static_cast<size_t>(end - p);
  for (size_t k = 1; k <= need; ++k) {
    if (k >= avail) return {k, Fault::kUnexpectedEnd};
    if (p[k] < lo || p[k] > hi) return {k, Fault::kInvalidContinuation};
    lo = 0x80, hi = 0xBF;
  }
  return {1, Fault::kInvalidStart};  // not reached for a malformed character
}

const char* reason(Fault f) noexcept {
  switch (f) {
    case Fault::kInvalidStart:
      return "invalid start byte";
    case Fault::kInvalidContinuation:
      return "invalid continuation byte";
    default:
      return "unexpected end of data";
  }
}

}  // namespace

char32_t decode_before(std::string_view s, size_t& i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[i - 1] < 0x80) {
    --i;
    return p[i];
  }
  // Walk back over at most three continuation bytes to a lead byte, and
  // accept it only if it decodes forward to exactly this end.
  size_t start = i - 1;
  const size_t limit = i >= 4 ? i - 4 : 0;
  while (start > limit && is_continuation(p[start])) --start;
  const size_t len = text_sequence_length(p + start, p + s.size());
  if (len != 0 && start + len == i) {
    i = start;
    return decode_valid(p + start, len);
  }
  --i;
  return kReplacementChar;
}

size_t find_invalid(std::string_view s) noexcept {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  const auto* p = begin;
  for (;;) {
    // Skip ASCII eight bytes at a time, landing on the first byte >= 0x80.
    for (;;) {
      if (end - p < 8) {
        while (p < end && *p < 0x80) ++p;
        if (p == end) return std::string_view::npos;
        break;
      }
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (const uint64_t high = word & kHighBits) {
        if constexpr (std::endian::native == std::endian::little) {
          p += std::countr_zero(high) / 8;
        } else {
          while (*p < 0x80) ++p;
        }
        break;
      }
      p += 8;
    }
    // Then take the non-ASCII characters that follow one another (CJK text,
    // say) without going back to the ASCII loop between them.
    do {
      const size_t n = sequence_length(p, end);
      if (n == 0) return static_cast<size_t>(p - begin);
      p += n;
    } while (p < end && *p >= 0x80);
  }
}

void check(std::string_view s) {
  const size_t bad = find_invalid(s);
  if (bad != std::string_view::npos) throw_decode_error(s, bad);
}

void throw_decode_error(std::string_view s, size_t pos) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const BadSpan bad = describe(begin + pos, begin + s.size());
  char buf[160];
  if (bad.length == 1) {
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                  begin[pos], pos, reason(bad.fault));
  } else {
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", pos,
                  pos + bad.length - 1, reason(bad.fault));
  }
  throw UnicodeDecodeError(std::string(s), pos, pos + bad.length, reason(bad.fault), buf);
}

size_t find_invalid_text(std::string_view s) noexcept {
  size_t from = 0;
  for (;;) {
    const size_t bad = find_invalid(s.substr(from));
    if (bad == std::string_view::npos) return bad;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + from + bad;
    if (surrogate_length(p, reinterpret_cast<const unsigned char*>(s.data()) + s.size()) == 0) return from + bad;
    from += bad + 3;
  }
}

size_t find_surrogate(std::string_view s) noexcept {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  const auto* p = begin;
  while (p < end) {
    p = static_cast<const unsigned char*>(std::memchr(p, 0xED, static_cast<size_t>(end - p)));
    if (p == nullptr) return std::string_view::npos;
    if (surrogate_length(p, end) != 0) return static_cast<size_t>(p - begin);
    ++p;
  }
  return std::string_view::npos;
}

namespace {

// Throws the host's UnicodeEncodeError for the run of `run` surrogates that
// starts at byte `first` of `s`.
[[noreturn]] void throw_surrogates(std::string_view s, size_t first, size_t run) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t start = count_code_points(s.substr(0, first));
  std::string message = "'utf-8' codec can't encode ";
  if (run == 1) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char32_t cp = decode_valid(p + first, 3);
    message += "character '\\u";
    for (int shift = 12; shift >= 0; shift -= 4) message += kHex[(cp >> shift) & 0xF];
    message += "' in position " + std::to_string(start);
  } else {
    message += "characters in position " + std::to_string(start) + "-" + std::to_string(start + run - 1);
  }
  message += ": surrogates not allowed";
  throw UnicodeEncodeError(std::string(s), start, start + run, "surrogates not allowed", message);
}

// The number of surrogates one after another from byte `at` of `s`.
size_t surrogate_run(std::string_view s, size_t at) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  size_t run = 0;
  while (at < s.size() && surrogate_length(p + at, end) != 0) {
    at += 3;
    ++run;
  }
  return run;
}

// Whether the surrogate at `p` (three bytes) is U+DC80..U+DCFF, the form
// the host's surrogateescape gives an undecodable byte 0x80..0xFF.
bool is_escaped_byte(const unsigned char* p) noexcept { return p[1] == 0xB2 || p[1] == 0xB3; }

}  // namespace

void check_encodable(std::string_view s) {
  const size_t first = find_surrogate(s);
  if (first == std::string_view::npos) return;
  // The host reports the whole run of surrogates that starts there.
  throw_surrogates(s, first, surrogate_run(s, first));
}

std::string encode_surrogateescape(std::string_view s) {
  size_t first = find_surrogate(s);
  if (first == std::string_view::npos) return std::string(s);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::string out;
  out.reserve(s.size());
  size_t done = 0;
  while (first != std::string_view::npos) {
    out.append(s.substr(done, first - done));
    const size_t run = surrogate_run(s, first);
    size_t at = first;
    for (size_t k = 0; k < run; ++k, at += 3) {
      // The host reports the rest of the run from the first surrogate that
      // stands for no byte.
      if (!is_escaped_byte(p + at)) throw_surrogates(s, at, run - k);
      out.push_back(static_cast<char>(0x80 | ((p[at + 1] & 0x01) << 6) | (p[at + 2] & 0x3F)));
    }
    done = at;
    const size_t next = find_surrogate(s.substr(done));
    first = next == std::string_view::npos ? next : done + next;
  }
  out.append(s.substr(done));
  return out;
}

std::string decode_surrogateescape(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  while (p < end) {
    const size_t n = *p < 0x80 ? 1 : sequence_length(p, end);
    if (n != 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    // Each byte the decoder refuses becomes U+DC00 + byte: U+DC80..U+DCFF.
    const unsigned b = *p++;
    out.push_back(static_cast<char>(0xED));
    out.push_back(static_cast<char>(0xB0 | (b >> 6)));
    out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  return out;
}

bool is_ascii(std::string_view s) noexcept {
  const char* p = s.data();
  size_t n = s.size();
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
  return (acc & kHighBits) == 0;
}

size_t count_code_points(std::string_view s) noexcept {
  // Counts the continuation bytes (bit 7 set, bit 6 clear) eight at a time
  // and takes them from the length.
  const char* p = s.data();
  size_t n = s.size();
  size_t continuations = 0;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t marks = w & ~(w << 1) & kHighBits;
    continuations += ((marks >> 7) * 0x0101010101010101ull) >> 56;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) continuations += is_continuation(static_cast<unsigned char>(*p));
  return s.size() - continuations;
}

std::string decode_replace(std::string_view s) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t run = skip_ascii(s, i) - i;
    out.append(s.substr(i, run));
    i += run;
    if (i >= s.size()) break;
    const size_t n = sequence_length(begin + i, end);
    if (n != 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += describe(begin + i, end).length;
    }
  }
  return out;
}

std::u32string to_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(decode(s, i));
  return out;
}

std::string from_code_points(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append(out, cp);
  return out;
}

}  // namespace quarrin::utf8
