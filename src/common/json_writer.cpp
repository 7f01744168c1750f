#include "common/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/errors.h"
#include "common/float_repr.h"
#include "common/utf8.h"

// Writing is two passes over the value: the first measures the exact length
// of the text (and refuses what cannot be written, before `out` changes), the
// second writes into a buffer of exactly that size. Growing a buffer by
// doubling instead costs more in fresh pages than the measuring does.

namespace quarrin::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What a byte becomes inside a string: 0 for a byte copied as it is, else
// the length of its escape (2 for a short escape, 6 for \u00XX) or, for the
// first byte of a multi-byte sequence, 255.
struct EscapeTable {
  unsigned char ascii[256];  // ensure_ascii: DEL and non-ASCII escaped too
  unsigned char utf8[256];
  constexpr EscapeTable() : ascii(), utf8() {
    for (int c = 0; c < 256; ++c) {
      unsigned char n = 0;
      if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') {
        n = 2;
      } else if (c < 0x20) {
        n = 6;
      } else if (c >= 0x80) {
        n = 255;
      }
      utf8[c] = n;
      ascii[c] = c == 0x7F ? 6 : n;
    }
  }
};
constexpr EscapeTable kEscape;

// The letter of each short escape.
struct ShortEscapeTable {
  char letter[256];
  constexpr ShortEscapeTable() : letter() {
    letter[static_cast<unsigned char>('"')] = '"';
    letter[static_cast<unsigned char>('\\')] = '\\';
    letter[static_cast<unsigned char>('\n')] = 'n';
    letter[static_cast<unsigned char>('\r')] = 'r';
    letter[static_cast<unsigned char>('\t')] = 't';
    letter[static_cast<unsigned char>('\b')] = 'b';
    letter[static_cast<unsigned char>('\f')] = 'f';
  }
};
constexpr ShortEscapeTable kShortEscape;

[[noreturn, gnu::noinline, gnu::cold]] void too_deep(int max_depth) {
  throw ValueError("Nesting deeper than " + std::to_string(max_depth) + " levels");
}

// Whether any of the eight bytes in `x` needs care (as special_mask); it may
// answer true for a plain word after a special byte, never false for one
// holding a special byte.
inline bool word_has_special(uint64_t x, bool ensure_ascii) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  uint64_t r = ((x - kOnes * 0x20) & ~x) | x;  // below 0x20, or from 0x80 up
  r |= has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'));
  if (ensure_ascii) r |= has_zero(x ^ (kOnes * 0x7F));
  return (r & kHighs) != 0;
}

#if defined(__SSE2__)
// Bit i set when byte i of the block needs care: '"', '\\', a control, a
// byte >= 0x80 and, under ensure_ascii, DEL.
inline unsigned special_mask(__m128i x, bool ensure_ascii) {
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
      _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),  // signed: >= 0x80 counts too
                   _mm_cmpeq_epi8(x, _mm_set1_epi8(ensure_ascii ? 0x7F : '"'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// ---------------------------------------------------------------------------
// Pass one: the length of the text.

class Measurer {
 public:
  explicit Measurer(const DumpOptions& options)
      : opt_(options), table_(options.ensure_ascii ? kEscape.ascii : kEscape.utf8) {}

  // The containers recurse through value(), array() and object() only, whose
  // frames hold no buffers, so the deepest document allowed fits a small
  // thread stack (even with a sanitizer's padding around each local).
  size_t value(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::kArray:
        return array(v.as_array(), depth + 1);
      case Kind::kObject:
        return object(v.as_object(), depth + 1);
      default:
        return scalar(v);
    }
  }

  [[gnu::noinline]] size_t scalar(const Value& v) {
    switch (v.kind()) {
      case Kind::kNull:
        return 4;
      case Kind::kBool:
        return v.as_bool() ? 4 : 5;
      case Kind::kInt: {
        if (v.is_big_int()) return v.big_int_text().size();
        char buf[24];
        auto r = v.is_big_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.as_uint())
                                     : std::to_chars(buf, buf + sizeof buf, v.as_int());
        return static_cast<size_t>(r.ptr - buf);
      }
      case Kind::kFloat: {
        const double d = v.as_float();
        if (std::isnan(d)) return 3;
        if (std::isinf(d)) return d > 0 ? 8 : 9;
        char buf[kFloatReprMaxChars];
        return static_cast<size_t>(write_float_repr(buf, d) - buf);
      }
      case Kind::kString:
        return string(v.as_string());
      case Kind::kArray:
      case Kind::kObject:
        break;
    }
    return 0;
  }

  // `depth` is the nesting level of this container (1 for the outermost).
  size_t array(const Array& a, int depth) {
    if (depth > opt_.max_depth) too_deep(opt_.max_depth);
    if (a.empty()) return 2;
    size_t n = 2 + (a.size() - 1) * opt_.item_sep.size() + layout(a.size(), depth);
    for (const Value& item : a) n += value(item, depth);
    return n;
  }

  size_t object(const Object& o, int depth) {
    if (depth > opt_.max_depth) too_deep(opt_.max_depth);
    if (o.empty()) return 2;
    size_t n = 2 + (o.size() - 1) * opt_.item_sep.size() + o.size() * opt_.key_sep.size() + layout(o.size(), depth);
    for (const Member& m : o) n += string(m.key) + value(m.value, depth);
    return n;
  }

  // The quoted, escaped length of `s`; refuses text that is not UTF-8.
  [[gnu::noinline]] size_t string(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = p + s.size();
    size_t n = 2 + s.size();
#if defined(__SSE2__)
    // Blocks of ASCII are counted without a branch per escape: short
    // escapes add one byte each, \u00XX ones five.
    while (end - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(x) != 0) {
        // Non-ASCII: this block byte by byte (a sequence may run past it).
        const unsigned char* stop = p + 16;
        while (p < stop) p = one(s, p, end, n);
        continue;
      }
      const __m128i shorts = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                       _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')))),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\b'))),
                       _mm_cmpeq_epi8(x, _mm_set1_epi8('\f'))));
      const __m128i longs = _mm_or_si128(_mm_andnot_si128(shorts, _mm_cmplt_epi8(x, _mm_set1_epi8(0x20))),
                                         _mm_cmpeq_epi8(x, _mm_set1_epi8(opt_.ensure_ascii ? 0x7F : 0)));
      n += popcount16(static_cast<unsigned>(_mm_movemask_epi8(shorts))) +
           5 * popcount16(static_cast<unsigned>(_mm_movemask_epi8(longs)));
      p += 16;
    }
#endif
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (word_has_special(w, opt_.ensure_ascii)) break;
      p += 8;
    }
    while (p < end) p = one(s, p, end, n);
    return n;
  }

 private:
  static unsigned popcount16(unsigned m) {
    static constexpr unsigned char kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return kBits[m & 15] + kBits[(m >> 4) & 15] + kBits[(m >> 8) & 15] + kBits[(m >> 12) & 15];
  }

  // Counts the character at `p` into `n`; returns the next.
  const unsigned char* one(std::string_view s, const unsigned char* p, const unsigned char* end, size_t& n) {
    const unsigned char e = table_[*p];
    if (e != 255) {
      if (e != 0) n += e - 1u;
      return p + 1;
    }
    // A lone surrogate (its three-byte form) is written as the host's json
    // writes it: \udXXX, or as it is without ensure_ascii.
    const size_t len = utf8::text_sequence_length(p, end);
    if (len == 0) utf8::throw_decode_error(s, static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s.data())));
    if (opt_.ensure_ascii) n += (len == 4 ? 12 : 6) - len;  // \uXXXX, or a pair of them
    return p + len;
  }

  // Newlines and indentation of a container of `count` items at `depth`.
  size_t layout(size_t count, int depth) const {
    if (opt_.indent < 0) return 0;
    const size_t indent = static_cast<size_t>(opt_.indent);
    return count * (1 + indent * static_cast<size_t>(depth)) + 1 + indent * static_cast<size_t>(depth - 1);
  }

  const DumpOptions& opt_;
  const unsigned char* table_;
};

// ---------------------------------------------------------------------------
// Pass two: the text, into a buffer the measurer sized.

class Writer {
 public:
  Writer(char* out, const DumpOptions& options)
      : cur_(out), opt_(options), table_(options.ensure_ascii ? kEscape.ascii : kEscape.utf8) {
    if (opt_.indent >= 0) {
      newline_.assign(1 + static_cast<size_t>(opt_.indent) * 32, ' ');
      newline_[0] = '\n';
    }
  }

  char* write(const Value& v) {
    value(v, 0);
    return cur_;
  }

 private:
  void put(std::string_view s) {
    std::memcpy(cur_, s.data(), s.size());
    cur_ += s.size();
  }
  void newline(int depth) {
    const size_t n = 1 + static_cast<size_t>(opt_.indent) * static_cast<size_t>(depth);
    if (n <= newline_.size()) {
      std::memcpy(cur_, newline_.data(), n);
    } else {
      cur_[0] = '\n';
      std::memset(cur_ + 1, ' ', n - 1);
    }
    cur_ += n;
  }
  void escape_unit(uint32_t u) {
    cur_[0] = '\\';
    cur_[1] = 'u';
    cur_[2] = kHex[(u >> 12) & 0xF];
    cur_[3] = kHex[(u >> 8) & 0xF];
    cur_[4] = kHex[(u >> 4) & 0xF];
    cur_[5] = kHex[u & 0xF];
    cur_ += 6;
  }

  // As in the measurer, only value(), array(), object() and member() are on
  // the path of the recursion, and they hold no buffers.
  void value(const Value& v, int depth);
  [[gnu::noinline]] void scalar(const Value& v);
  void array(const Array& a, int depth);
  void object(const Object& o, int depth);
  [[gnu::noinline]] void sorted_object(const Object& o, int depth);
  void member(const Member& m, bool first, int depth);
  [[gnu::noinline]] void string(std::string_view s);

  char* cur_;
  const DumpOptions& opt_;
  const unsigned char* table_;
  std::string newline_;  // "\n" and spaces for the first levels
  std::vector<std::vector<const Member*>> sorted_;  // one buffer per depth
};

void Writer::value(const Value& v, int depth) {
  switch (v.kind()) {
    case Kind::kArray:
      array(v.as_array(), depth + 1);
      return;
    case Kind::kObject:
      object(v.as_object(), depth + 1);
      return;
    default:
      scalar(v);
      return;
  }
}

void Writer::scalar(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      put("null");
      return;
    case Kind::kBool:
      put(v.as_bool() ? std::string_view("true") : std::string_view("false"));
      return;
    case Kind::kInt:
      if (v.is_big_int()) {
        put(v.big_int_text());
      } else {
        cur_ = (v.is_big_unsigned() ? std::to_chars(cur_, cur_ + 24, v.as_uint())
                                    : std::to_chars(cur_, cur_ + 24, v.as_int())).ptr;
      }
      return;
    case Kind::kFloat: {
      const double d = v.as_float();
      if (std::isnan(d)) {
        put("NaN");
      } else if (std::isinf(d)) {
        put(d > 0 ? std::string_view("Infinity") : std::string_view("-Infinity"));
      } else {
        cur_ = write_float_repr(cur_, d);
      }
      return;
    }
    case Kind::kString:
      string(v.as_string());
      return;
    case Kind::kArray:
    case Kind::kObject:
      return;
  }
}

// `depth` is the nesting level of this container (1 for the outermost).
void Writer::array(const Array& a, int depth) {
  if (a.empty()) {
    put("[]");
    return;
  }
  *cur_++ = '[';
  bool first = true;
  for (const Value& item : a) {
    if (!first) put(opt_.item_sep);
    first = false;
    if (opt_.indent >= 0) newline(depth);
    value(item, depth);
  }
  if (opt_.indent >= 0) newline(depth - 1);
  *cur_++ = ']';
}

void Writer::member(const Member& m, bool first, int depth) {
  if (!first) put(opt_.item_sep);
  if (opt_.indent >= 0) newline(depth);
  string(m.key);
  put(opt_.key_sep);
  value(m.value, depth);
}

void Writer::object(const Object& o, int depth) {
  if (o.empty()) {
    put("{}");
    return;
  }
  if (opt_.sort_keys && o.size() > 1) {
    sorted_object(o, depth);
    return;
  }
  *cur_++ = '{';
  bool first = true;
  for (const Member& m : o) {
    member(m, first, depth);
    first = false;
  }
  if (opt_.indent >= 0) newline(depth - 1);
  *cur_++ = '}';
}

void Writer::sorted_object(const Object& o, int depth) {
  if (sorted_.size() < static_cast<size_t>(depth)) sorted_.resize(static_cast<size_t>(depth));
  std::vector<const Member*>& order = sorted_[static_cast<size_t>(depth) - 1];
  order.clear();
  for (const Member& m : o) order.push_back(&m);
  // Byte order of UTF-8 is code point order, as the host sorts str.
  std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  *cur_++ = '{';
  bool first = true;
  for (const Member* m : order) {
    member(*m, first, depth);
    first = false;
  }
  if (opt_.indent >= 0) newline(depth - 1);
  *cur_++ = '}';
}

// REQUIRES: `s` is valid UTF-8 (the measurer checked it).
void Writer::string(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  *cur_++ = '"';
  for (;;) {
    // Copy the plain run up to the next byte that needs care. Whole blocks
    // are stored and the position advanced past their plain bytes only;
    // the text after a block is never shorter than the block.
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cur_), x);
      const unsigned mask = special_mask(x, opt_.ensure_ascii);
      if (mask != 0) {
        const int k = __builtin_ctz(mask);
        p += k;
        cur_ += k;
        goto special;
      }
      p += 16;
      cur_ += 16;
    }
#endif
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (word_has_special(w, opt_.ensure_ascii)) break;
      std::memcpy(cur_, &w, 8);
      p += 8;
      cur_ += 8;
    }
    while (p < end && table_[static_cast<unsigned char>(*p)] == 0) *cur_++ = *p++;
    if (p == end) break;
  special:
    {
      const unsigned char c = static_cast<unsigned char>(*p);
      const unsigned char e = table_[c];
      if (e == 2) {
        cur_[0] = '\\';
        cur_[1] = kShortEscape.letter[c];
        cur_ += 2;
        ++p;
        // Escapes come in clusters: take the next one straight away.
        if (p < end && table_[static_cast<unsigned char>(*p)] != 0) goto special;
        continue;
      }
      if (e == 6) {
        escape_unit(c);
        ++p;
        continue;
      }
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      const size_t n = utf8::text_sequence_length(u, reinterpret_cast<const unsigned char*>(end));
      if (!opt_.ensure_ascii) {
        std::memcpy(cur_, p, n);
        cur_ += n;
        p += n;
        continue;
      }
      const uint32_t cp = utf8::decode_valid(u, n);
      if (cp >= 0x10000) {
        const uint32_t v = cp - 0x10000;
        escape_unit(0xD800 | (v >> 10));
        escape_unit(0xDC00 | (v & 0x3FF));
      } else {
        escape_unit(cp);
      }
      p += n;
    }
  }
  *cur_++ = '"';
}

}  // namespace

void write_to(std::string& out, const Value& value, const DumpOptions& options) {
  const size_t length = Measurer(options).value(value, 0);
  const size_t start = out.size();
  // Room for one stray block store past the end, trimmed off below.
  out.resize(start + length + 16);
  char* end = Writer(out.data() + start, options).write(value);
  out.resize(static_cast<size_t>(end - out.data()));
}

std::string dump(const Value& value, const DumpOptions& options) {
  std::string out;
  write_to(out, value, options);
  return out;
}

std::string dump_indented(const Value& value) { return dump(value, DumpOptions::indented()); }
void write_indented_to(std::string& out, const Value& value) { write_to(out, value, DumpOptions::indented()); }
std::string dump_line(const Value& value) { return dump(value, DumpOptions::line()); }
void write_line_to(std::string& out, const Value& value) { write_to(out, value, DumpOptions::line()); }
std::string dump_canonical(const Value& value) { return dump(value, DumpOptions::canonical()); }
void write_canonical_to(std::string& out, const Value& value) { write_to(out, value, DumpOptions::canonical()); }
std::string dump_canonical_compact(const Value& value) { return dump(value, DumpOptions::canonical_compact()); }
void write_canonical_compact_to(std::string& out, const Value& value) {
  write_to(out, value, DumpOptions::canonical_compact());
}

void write_float_to(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
  } else if (std::isinf(x)) {
    out += x > 0 ? "Infinity" : "-Infinity";
  } else {
    append_float_repr(out, x);
  }
}

void write_float_list_line_to(std::string& out, std::span<const float> values) {
  const std::string_view sep = DumpOptions::line().item_sep;
  out.reserve(out.size() + 2 + values.size() * (sep.size() + kFloatReprMaxChars / 2));
  out.push_back('[');
  char buf[kFloatReprMaxChars];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += sep;
    const double x = static_cast<double>(values[i]);
    if (std::isfinite(x)) {
      out.append(buf, static_cast<size_t>(write_float_repr(buf, x) - buf));
    } else {
      write_float_to(out, x);
    }
  }
  out.push_back(']');
}

}  // namespace quarrin::json
