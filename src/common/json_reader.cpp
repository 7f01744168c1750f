#include "common/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/errors.h"
#include "common/host_profile.h"
#include "common/int_digit_limit.h"
#include "common/utf8.h"

namespace quarrin::json {
namespace {

inline bool is_ws(char c) {
  return static_cast<unsigned char>(c) <= ' ' &&
         ((1ull << static_cast<unsigned char>(c)) & ((1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r')));
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// First byte at or after `p` that is '"', '\\', a control character or
// non-ASCII, or `end` when there is none.
inline const char* scan_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative, so they count as < 0x20.
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                     _mm_cmplt_epi8(x, space));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return end;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` as a number, or -1.
inline int hex4(const char* p) {
  int a = hex_value(p[0]), b = hex_value(p[1]), c = hex_value(p[2]), d = hex_value(p[3]);
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

class Reader {
 public:
  explicit Reader(std::string_view text, std::vector<size_t>* long_ints = nullptr, int max_depth = kMaxDepth)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        long_ints_(long_ints),
        max_depth_(static_cast<size_t>(max_depth)) {}

  Value run();

 private:
  // An open container. It lives in its parent, which gains no items while
  // the child is open, so the pointer stays valid.
  struct Frame {
    Value* container;
    uint64_t keys_seen;    // for ObjectBuilder::settle
    uint32_t guess_place;  // where its size is remembered, in guess_
    bool object;
  };
  static constexpr size_t kKeyClasses = 256;

  [[noreturn]] void fail(const char* msg, const char* at) const;
  // A comma before a closing bracket: the host's own message at the comma
  // where it has one (CPython 3.13 on), else nothing here, and the value
  // that is not there fails as "Expecting value" (or a missing key) next.
  void trailing_comma(const char* msg, const char* comma) const {
    if (host::host_profile().json_trailing_comma_message) fail(msg, comma);
  }
  [[noreturn]] void fail_utf8(const char* at) const;

  void skip_ws() {
    const char* p = p_;
    const char* const end = end_;
    if (p < end && static_cast<unsigned char>(*p) > ' ') return;  // nothing to skip
    if (end - p >= 2 && *p == ' ' && static_cast<unsigned char>(p[1]) > ' ') {
      p_ = p + 1;  // the space after ':' or ','
      return;
    }
#if defined(__SSE2__)
    // A newline and a run of indentation: sixteen bytes at a time.
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, newline)),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, cr)));
      const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(ws)) ^ 0xFFFFu;
      if (other != 0) {
        p_ = p + __builtin_ctz(other);
        return;
      }
      p += 16;
    }
#endif
    while (p < end && is_ws(*p)) ++p;
    p_ = p;
  }
  [[noreturn]] void too_deep(const char* at) const {
    const std::string msg = "Nesting deeper than " + std::to_string(max_depth_) + " levels";
    fail(msg.c_str(), at);
  }
  // Opens the container `slot` becomes. Its capacity is guessed from the
  // recent containers of the same kind closed in the same place (under a
  // key that looks the same, or at the same depth in an array): the records
  // of a document tend to share their shape.
  // REQUIRES: fewer than max_depth_ containers open.
  void open(Value* slot, bool object) {
    const size_t depth = frames_.size();
    size_t place;
    if (depth != 0 && frames_.back().object) {
      place = 2 * key_class_ + object;
    } else {
      place = 2 * (kKeyClasses + depth) + object;
      if (guess_.size() <= place) guess_.resize(place + 1, 0);
    }
    const uint32_t guess = guess_[place];
    if (object) {
      slot->make_object().reserve(guess);
    } else {
      slot->make_array().reserve(guess);
    }
    frames_.push_back(Frame{slot, 0, static_cast<uint32_t>(place), object});
  }
  void close() {
    const Frame f = frames_.back();
    frames_.pop_back();
    const size_t n = f.object ? f.container->as_object().size() : f.container->as_array().size();
    // Follow growth at once and shrinkage slowly, so that sizes varying
    // around a mean rarely outgrow their reservation.
    const uint32_t old = guess_[f.guess_place];
    const uint32_t size = static_cast<uint32_t>(n < 256 ? n : 256);
    const uint32_t decayed = old - old / 4;
    guess_[f.guess_place] = size > decayed ? size : decayed;
  }
  // Reads a key, the ':' after it and the whitespace after that; returns the
  // slot for the member's value.
  Value* read_key(Object& object);
  // Reads the string whose opening quote is at p_. The view is into the
  // text, or into scratch_ when the string has escapes: copy it before the
  // next read.
  std::string_view read_string();
  std::string_view read_escaped(const char* quote, const char* run, const char* s);
  // Consumes the literal `word` (null, true, NaN, ...) if the text at p_
  // starts with it.
  bool take_word(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }
  // Skips the valid multi-byte sequence at `p`, or fails.
  const char* skip_utf8(const char* p) const {
    size_t n = utf8::sequence_length(reinterpret_cast<const unsigned char*>(p),
                                     reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) fail_utf8(p);
    return p + n;
  }
  void read_number(Value& slot);

  const char* const begin_;
  const char* p_;
  const char* const end_;
  // Where the digit counts of long ints go, with the host's limit applied;
  // null when the caller reads without the limit.
  std::vector<size_t>* const long_ints_;
  const size_t max_depth_;
  Value root_;
  std::vector<Frame> frames_;
  // Last sizes closed: [2 * key class + is_object] for member values, then
  // [2 * (kKeyClasses + depth) + is_object] for array items and the root.
  std::vector<uint32_t> guess_ = std::vector<uint32_t>(2 * kKeyClasses, 0);
  size_t key_class_ = 0;  // of the last key read
  std::string scratch_;   // strings with escapes are decoded here
};

struct Position {
  size_t pos, lineno, colno;
};

Position position_of(std::string_view text, size_t byte) {
  Position r{0, 1, 0};
  size_t line_start = 0;
  for (size_t i = 0; i < byte; ++i) {
    if (text[i] == '\n') {
      ++r.lineno;
      line_start = i + 1;
    }
  }
  r.pos = utf8::count_code_points(text.substr(0, byte));
  r.colno = utf8::count_code_points(text.substr(line_start, byte - line_start)) + 1;
  return r;
}

void Reader::fail(const char* msg, const char* at) const {
  std::string_view text(begin_, static_cast<size_t>(end_ - begin_));
  // The host decodes before it parses: bad UTF-8 anywhere is the error.
  utf8::check(text);
  Position where = position_of(text, static_cast<size_t>(at - begin_));
  throw JsonDecodeError(msg, where.pos, where.lineno, where.colno);
}

void Reader::fail_utf8(const char* at) const {
  std::string_view text(begin_, static_cast<size_t>(end_ - begin_));
  size_t bad = utf8::find_invalid(text);
  utf8::throw_decode_error(text, bad == std::string_view::npos ? static_cast<size_t>(at - begin_) : bad);
}

Value Reader::run() {
  if (end_ - begin_ >= 3 && std::memcmp(begin_, "\xEF\xBB\xBF", 3) == 0) {
    fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", begin_);
  }
  skip_ws();
  Value* slot = &root_;  // where the next value goes; always null
  for (;;) {
    // A value starts at p_.
    if (p_ >= end_) fail("Expecting value", p_);
    switch (*p_) {
      case '"':
        slot->make_string(read_string());
        break;
      case '{': {
        const char* at = p_;
        if (frames_.size() >= max_depth_) too_deep(at);
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          slot->make_object();
          break;
        }
        open(slot, true);
        slot = read_key(slot->as_object());
        continue;
      }
      case '[': {
        const char* at = p_;
        if (frames_.size() >= max_depth_) too_deep(at);
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          slot->make_array();
          break;
        }
        open(slot, false);
        slot = &slot->as_array().emplace_back();
        continue;
      }
      case 'n':
        if (!take_word("null")) fail("Expecting value", p_);
        break;
      case 't':
        if (!take_word("true")) fail("Expecting value", p_);
        *slot = Value(true);
        break;
      case 'f':
        if (!take_word("false")) fail("Expecting value", p_);
        *slot = Value(false);
        break;
      case 'N':
        if (!take_word("NaN")) fail("Expecting value", p_);
        *slot = Value(std::numeric_limits<double>::quiet_NaN());
        break;
      case 'I':
        if (!take_word("Infinity")) fail("Expecting value", p_);
        *slot = Value(std::numeric_limits<double>::infinity());
        break;
      case '-':
        if (take_word("-Infinity")) {
          *slot = Value(-std::numeric_limits<double>::infinity());
          break;
        }
        read_number(*slot);
        break;
      default:
        read_number(*slot);
        break;
    }

    // After a value: close finished containers, then find the next value.
    for (;;) {
      if (frames_.empty()) {
        skip_ws();
        if (p_ != end_) fail("Extra data", p_);
        return std::move(root_);
      }
      skip_ws();
      const Frame& top = frames_.back();
      if (top.object) {
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          close();
          continue;
        }
        if (p_ >= end_ || *p_ != ',') fail("Expecting ',' delimiter", p_);
        const char* comma = p_++;
        skip_ws();
        if (p_ < end_ && *p_ == '}') trailing_comma("Illegal trailing comma before end of object", comma);
        slot = read_key(top.container->as_object());
      } else {
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          close();
          continue;
        }
        if (p_ >= end_ || *p_ != ',') fail("Expecting ',' delimiter", p_);
        const char* comma = p_++;
        skip_ws();
        if (p_ < end_ && *p_ == ']') trailing_comma("Illegal trailing comma before end of array", comma);
        slot = &top.container->as_array().emplace_back();
      }
      break;
    }
  }
}

inline __attribute__((always_inline)) Value* Reader::read_key(Object& object) {
  if (p_ >= end_ || *p_ != '"') fail("Expecting property name enclosed in double quotes", p_);
  const std::string& key = detail::ObjectBuilder::new_key(object, read_string());
  key_class_ = key.empty() ? 0
                           : (key.size() * 7 + static_cast<unsigned char>(key[0]) * 3 +
                              static_cast<unsigned char>(key.back())) & (kKeyClasses - 1);
  Value* slot = &detail::ObjectBuilder::settle(object, frames_.back().keys_seen);
  skip_ws();
  if (p_ >= end_ || *p_ != ':') fail("Expecting ':' delimiter", p_);
  ++p_;
  skip_ws();
  return slot;
}

inline __attribute__((always_inline)) std::string_view Reader::read_string() {
  const char* quote = p_;
  const char* run = p_ + 1;
  const char* s = run;
  for (;;) {
    s = scan_plain(s, end_);
    if (s == end_) fail("Unterminated string starting at", quote);
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"') {
      p_ = s + 1;
      return std::string_view(run, static_cast<size_t>(s - run));
    }
    if (c == '\\') break;
    if (c < 0x20) fail("Invalid control character at", s);
    s = skip_utf8(s);
  }
  return read_escaped(quote, run, s);
}

// What each escape letter stands for; 0 for letters that are no escape.
// 'u' is handled apart.
struct EscapeTable {
  char to[256];
  constexpr EscapeTable() : to() {
    to[static_cast<unsigned char>('"')] = '"';
    to[static_cast<unsigned char>('\\')] = '\\';
    to[static_cast<unsigned char>('/')] = '/';
    to[static_cast<unsigned char>('b')] = '\b';
    to[static_cast<unsigned char>('f')] = '\f';
    to[static_cast<unsigned char>('n')] = '\n';
    to[static_cast<unsigned char>('r')] = '\r';
    to[static_cast<unsigned char>('t')] = '\t';
  }
};
constexpr EscapeTable kEscapes;

// The slow path: [run, s) is plain text and `s` is at a backslash. The text
// is decoded into scratch_, used as a raw buffer: each 16-byte block is
// stored whole and the write position advanced only past its plain bytes.
std::string_view Reader::read_escaped(const char* quote, const char* run, const char* s) {
  // Locals, not members: stores through char pointers could alias members,
  // which would make the compiler reload them on every block.
  const char* const end = end_;
  size_t len = static_cast<size_t>(s - run);
  if (scratch_.size() < len + 64) scratch_.resize(2 * len + 64);
  std::memcpy(scratch_.data(), run, len);
  char* w = scratch_.data() + len;
  char* limit = scratch_.data() + scratch_.size();
  auto room = [&](size_t n) {
    if (static_cast<size_t>(limit - w) < n) {
      const size_t used = static_cast<size_t>(w - scratch_.data());
      scratch_.resize(2 * scratch_.size() + n);
      w = scratch_.data() + used;
      limit = scratch_.data() + scratch_.size();
    }
  };
#if defined(__SSE2__)
  const __m128i quote_v = _mm_set1_epi8('"');
  const __m128i backslash_v = _mm_set1_epi8('\\');
  const __m128i space_v = _mm_set1_epi8(0x20);
#endif
  for (;;) {
    // s is at a byte that needs care: '"', '\\', a control or non-ASCII.
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '\\') {
      if (end - s < 2) fail("Unterminated string starting at", quote);
      room(16);
      const char e = s[1];
      const char d = kEscapes.to[static_cast<unsigned char>(e)];
      if (d != 0) {
        *w++ = d;
        s += 2;
      } else if (e == 'u') {
        // The host wants a character after the four digits (the string's
        // closing quote at least) before it reads them.
        if (end - s <= 6) fail("Invalid \\uXXXX escape", s + 1);
        int cp = hex4(s + 2);
        if (cp < 0) fail("Invalid \\uXXXX escape", s + 1);
        s += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && end - s > 6 && s[0] == '\\' && s[1] == 'u') {
          const int low = hex4(s + 2);
          if (low < 0) fail("Invalid \\uXXXX escape", s + 1);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            s += 6;
          }
        }
        // A lone surrogate is kept in its three-byte form (utf8.h), as the
        // host's str keeps it.
        w += utf8::encode(static_cast<char32_t>(cp), w);
      } else {
        fail("Invalid \\escape", s);
      }
    } else if (c == '"') {
      p_ = s + 1;
      return std::string_view(scratch_.data(), static_cast<size_t>(w - scratch_.data()));
    } else if (c < 0x20) {
      fail("Invalid control character at", s);
    } else {
      const char* next = skip_utf8(s);
      room(4);
      std::memcpy(w, s, static_cast<size_t>(next - s));
      w += next - s;
      s = next;
    }
    // Escapes come in clusters (\"\"\" around a docstring): take the next
    // one straight away.
    if (s < end && *s == '\\') continue;
    // Copy the plain run that follows, up to the next byte that needs care.
#if defined(__SSE2__)
    for (;;) {
      if (end - s < 16) {
        const char* t = scan_plain(s, end);
        room(static_cast<size_t>(t - s));
        std::memcpy(w, s, static_cast<size_t>(t - s));
        w += t - s;
        s = t;
        if (s == end) fail("Unterminated string starting at", quote);
        break;
      }
      room(16);
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote_v), _mm_cmpeq_epi8(x, backslash_v)),
                                       _mm_cmplt_epi8(x, space_v));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask != 0) {
        const int k = __builtin_ctz(mask);
        s += k;
        w += k;
        break;
      }
      s += 16;
      w += 16;
    }
#else
    {
      const char* t = scan_plain(s, end);
      room(static_cast<size_t>(t - s));
      std::memcpy(w, s, static_cast<size_t>(t - s));
      w += t - s;
      s = t;
      if (s == end) fail("Unterminated string starting at", quote);
    }
#endif
  }
}

void Reader::read_number(Value& slot) {
  // The host's number grammar, including where it backs off: "1." and "1e"
  // read as 1 followed by extra data.
  const char* start = p_;
  const char* q = p_;
  const bool negative = *q == '-';
  if (negative) {
    ++q;
    if (q >= end_) fail("Expecting value", start);
  }
  const char* digits = q;
  if (*q >= '1' && *q <= '9') {
    ++q;
    while (q < end_ && is_digit(*q)) ++q;
  } else if (*q == '0') {
    ++q;
  } else {
    fail("Expecting value", start);
  }
  const char* int_end = q;
  bool is_float = false;
  if (end_ - q > 1 && *q == '.' && is_digit(q[1])) {
    is_float = true;
    q += 2;
    while (q < end_ && is_digit(*q)) ++q;
  }
  if (end_ - q > 1 && (*q == 'e' || *q == 'E')) {
    const char* e = q;
    ++q;
    if (end_ - q > 1 && (*q == '-' || *q == '+')) ++q;
    while (q < end_ && is_digit(*q)) ++q;
    if (is_digit(q[-1])) {
      is_float = true;
    } else {
      q = e;
    }
  }
  p_ = q;

  if (!is_float) {
    const size_t n = static_cast<size_t>(int_end - digits);
    if (n <= 19) {
      uint64_t v = 0;
      for (const char* d = digits; d < int_end; ++d) v = v * 10 + static_cast<uint64_t>(*d - '0');
      if (!negative) {
        slot = Value(v);
        return;
      }
      if (v <= 9223372036854775808ull) {
        slot = Value(static_cast<int64_t>(0 - v));
        return;
      }
    } else if (n == 20 && !negative) {
      uint64_t v = 0;
      bool overflow = false;
      for (const char* d = digits; d < int_end; ++d) {
        overflow |= __builtin_mul_overflow(v, 10, &v);
        overflow |= __builtin_add_overflow(v, static_cast<uint64_t>(*d - '0'), &v);
      }
      if (!overflow) {
        slot = Value(v);
        return;
      }
    }
    // As json.loads, an int longer than the host allows stops the read here.
    if (long_ints_ != nullptr && n > int_digits::kThreshold) {
      int_digits::check(n);
      long_ints_->push_back(n);
    }
    // Past 64 bits: kept as its text, which the grammar makes canonical.
    slot = Value::from_int_text(std::string_view(start, static_cast<size_t>(int_end - start)));
    return;
  }

  double d = 0;
  const auto r = std::from_chars(start, q, d);
  if (r.ec == std::errc::result_out_of_range) {
    // float() gives inf past the largest double and 0.0 below the smallest:
    // find which side from the decimal magnitude of the first nonzero digit.
    long long magnitude = 0;
    const char* m = digits;
    while (m < int_end && *m == '0') ++m;
    if (m < int_end) {
      magnitude = int_end - m;
    } else if (int_end < q && *int_end == '.') {
      const char* f = int_end + 1;
      while (f < q && *f == '0') ++f;
      magnitude = -(f - int_end - 1);
    }
    const char* e = int_end;
    while (e < q && *e != 'e' && *e != 'E') ++e;
    long long exponent = 0;
    if (e < q) {
      ++e;
      const bool exp_negative = *e == '-';
      if (*e == '-' || *e == '+') ++e;
      for (; e < q; ++e) {
        if (exponent < 100000000) exponent = exponent * 10 + (*e - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    d = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) d = -d;
  }
  slot = Value(d);
}

}  // namespace

Value parse(std::string_view text) { return Reader(text).run(); }

Value parse(std::string_view text, std::vector<size_t>* long_ints) { return Reader(text, long_ints).run(); }

Value parse(std::string_view text, std::vector<size_t>* long_ints, int max_depth) {
  return Reader(text, long_ints, max_depth).run();
}

}  // namespace quarrin::json
