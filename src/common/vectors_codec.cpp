#include "common/vectors_codec.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/float_repr.h"
#include "common/import_prepare.h"
#include "common/json_reader.h"
#include "common/stored_nesting.h"
#include "common/json_writer.h"
#include "common/text_decode.h"
#include "common/vectors_format.h"

namespace quarrin::vectors {
namespace {

// The hash table's shared empty bucket is a function-local static of its
// header, made by the first map: made at import, where no fork can catch it.
[[maybe_unused]] const bool g_empty_map_at_import = import_prepare::on_import([] { VectorMap made; });

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* json_kind(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kNull: return "null";
    case json::Kind::kBool: return "boolean";
    case json::Kind::kInt:
    case json::Kind::kFloat: return "number";
    case json::Kind::kString: return "string";
    case json::Kind::kArray: return "array";
    case json::Kind::kObject: return "object";
  }
  return "value";
}

constexpr uint64_t kPow5[] = {1ull, 5ull, 25ull, 125ull, 625ull, 3125ull, 15625ull, 78125ull, 390625ull,
                               1953125ull, 9765625ull, 48828125ull, 244140625ull, 1220703125ull, 6103515625ull,
                               30517578125ull, 152587890625ull, 762939453125ull, 3814697265625ull,
                               19073486328125ull, 95367431640625ull, 476837158203125ull, 2384185791015625ull,
                               11920928955078125ull, 59604644775390625ull, 298023223876953125ull,
                               1490116119384765625ull, 7450580596923828125ull};
constexpr int kMaxPow5 = 27;
// 10**-i, for a guess that the exact check below confirms or refuses.
constexpr double kNegPow10[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,
                                1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19,
                                1e-20, 1e-21, 1e-22, 1e-23, 1e-24, 1e-25, 1e-26, 1e-27};

constexpr uint64_t kPow10Int[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                                   100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                                   1000000000000ull, 10000000000000ull, 100000000000000ull,
                                   1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
                                   1000000000000000000ull, 10000000000000000000ull};

using U128 = unsigned __int128;

// Whether the eight bytes (read little-endian) are all ASCII digits.
inline bool eight_digits(uint64_t v) {
  return ((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
         0x3333333333333333ull;
}

// How many of the eight bytes (read little-endian), from the first, are
// ASCII digits.
inline int leading_digits(uint64_t v) {
  const uint64_t other = ((v & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
                         (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull);
  return other == 0 ? 8 : __builtin_ctzll(other) / 8;
}

// The number the eight ASCII digits spell, first digit most significant.
inline uint64_t parse_eight_digits(uint64_t v) {
  v -= 0x3030303030303030ull;
  v = (v * 10) + (v >> 8);  // pairs
  v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  return v;
}

inline int bit_length(uint64_t x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); }

// What one pass over a number token finds.
struct NumberToken {
  const char* start = nullptr;
  const char* end = nullptr;
  bool negative = false;
  bool is_float = false;   // has a fraction or an exponent
  uint64_t mant = 0;       // the first significant digits, at most 19
  uint64_t mant_nz = 0;    // mant when its last digit taken was not 0
  int taken = 0;           // significant digits in mant
  int kept = 0;            // taken, less trailing zeros
  bool too_long = false;   // more than 19 significant digits
  int int_len = 0;         // characters of the integer part
  int int_sig = 0;         // significant digits in the integer part
  int lead_zeros = 0;      // zeros of the fraction before the first significant digit
  int frac_len = -1;       // characters after the point; -1 without a point
  bool has_exp = false;
  bool exp_lower_signed = false;  // the exponent is spelt "e+" or "e-"
  int exp_len = 0;         // digits of the exponent
  int exponent = 0;
};

inline void take_digit(NumberToken& t, char c, bool in_int) {
  if (t.taken == 0 && t.mant == 0 && c == '0') {
    if (!in_int) ++t.lead_zeros;
    return;
  }
  if (in_int) ++t.int_sig;
  if (t.taken == 19) {
    t.too_long = true;
    return;
  }
  t.mant = t.mant * 10 + static_cast<uint64_t>(c - '0');
  ++t.taken;
  if (c != '0') {
    t.mant_nz = t.mant;
    t.kept = t.taken;
  }
}

// Whether the token is laid out as repr lays out its `kept` significant
// digits with the point at `decpt` (value 0.DIGITS x 10**decpt).
bool laid_out_as_repr(const NumberToken& t, int decpt) {
  const int k = t.kept;
  if (decpt <= -4 || decpt > 16) {  // d[.ddd]e(+|-)XX
    if (!t.has_exp || !t.exp_lower_signed || t.taken != k || t.int_len != 1 || t.int_sig != 1) return false;
    if (t.frac_len != (k > 1 ? k - 1 : -1)) return false;
    const int e = decpt - 1 < 0 ? 1 - decpt : decpt - 1;
    return t.exp_len == (e >= 100 ? 3 : 2);
  }
  if (t.has_exp) return false;
  if (decpt <= 0) {  // 0.000ddd
    return t.taken == k && t.int_len == 1 && t.int_sig == 0 && t.frac_len == t.lead_zeros + k;
  }
  if (decpt >= k) {  // ddd000.0
    return t.int_len == decpt && t.int_sig == decpt && t.frac_len == 1 && t.taken == decpt + 1;
  }
  return t.taken == k && t.int_len == decpt && t.frac_len == k - decpt;  // ddd.ddd
}

// The float token `t` read without the general number parser, for the
// values the embedding client writes: 32-bit floats widened. Answers false
// when the token is not such a value (or is out of this method's range);
// then nothing is set. Otherwise sets `value` and `canonical` (the token is
// the host's repr of it) with exact integer arithmetic:
//
// With the token's significant digits M and the exponent E of its last digit
// (token = M * 10**E, F = -E), and the guess d = m * 2**e (m of 24 bits) from
// rounding M / 10**F to a 32-bit float, every quantity is an integer in units
// of 10**E / 2**(s + 30) with s = -e - F: d is m * 5**F * 2**30, the token is
// M * 2**(s + 30), half a double ulp of d is 5**F and one unit of the last
// digit is 2**(s + 30). The token reads as d when it lies within half an ulp
// (d's significand is even, so a tie reads as d too). With at most 15
// digits, no shorter text reads as d and the token is repr's when it is laid
// out as repr lays out its digits; with 16 or 17 it must also be the nearest
// decimal of its length, and no decimal one digit shorter may read as d.
// What check_float32 finds of a decimal M * 10**-F with k significant
// digits (the last not 0).
enum class Shortest { kNo, kYes, kTie };

__attribute__((always_inline)) inline bool check_float32(uint64_t m_dec, int k, int f_exp, float& out,
                                                         Shortest& shortest) {
  if (f_exp <= 0 || f_exp > kMaxPow5 || (m_dec >> 63) != 0) return false;
  const float guess = static_cast<float>(static_cast<double>(static_cast<int64_t>(m_dec)) * kNegPow10[f_exp]);
  uint32_t bits;
  std::memcpy(&bits, &guess, sizeof bits);
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  const uint32_t fraction = bits & 0x7FFFFF;
  // Normal numbers only, and not a power of two (its lower ulp is half).
  if (biased == 0 || biased == 0xFF || fraction == 0) return false;
  const uint64_t m_bin = fraction | 0x800000;
  const int shift = 150 - biased - f_exp;  // s = -e - F, with e = biased - 127 - 23
  if (shift < 0 || shift + 30 + bit_length(m_dec) > 126) return false;

  const uint64_t half_ulp = kPow5[f_exp];
  const U128 d = (static_cast<U128>(m_bin) * half_ulp) << 30;
  const U128 tok = static_cast<U128>(m_dec) << (shift + 30);
  const U128 diff = tok > d ? tok - d : d - tok;
  if (diff > half_ulp) return false;  // not this 32-bit float: the general parser decides
  out = guess;
  if (k <= 15) {
    shortest = Shortest::kYes;
    return true;
  }
  const U128 unit = static_cast<U128>(1) << (shift + 30);
  if (2 * diff >= unit) {  // a nearer decimal of this length reads as d, or a tie
    shortest = 2 * diff == unit ? Shortest::kTie : Shortest::kNo;
    return true;
  }
  // The two decimals one digit shorter that are nearest d: the token cut by
  // one digit, and one unit above (d lies within half a unit of the token,
  // whose last digit is not 0).
  const U128 unit10 = unit * 10;
  const uint64_t cut = m_dec / 10;
  const U128 below = static_cast<U128>(cut) * unit10;
  const U128 above = below + unit10;
  const bool shorter = d - below <= half_ulp || above - d <= half_ulp;
  shortest = shorter ? Shortest::kNo : Shortest::kYes;
  return true;
}

// Whether `token` is repr(value), asked of repr itself.
bool is_repr(std::string_view token, double value) {
  char repr[kFloatReprMaxChars];
  const char* repr_end = write_float_repr(repr, value);
  return static_cast<size_t>(repr_end - repr) == token.size() && std::memcmp(repr, token.data(), token.size()) == 0;
}

// The float token `t` read without the general number parser, for the
// values the embedding client writes: 32-bit floats widened. Answers false
// when the token is not such a value (or is out of this method's range);
// then nothing is set. Otherwise sets `value` and `canonical` (the token is
// the host's repr of it) with exact integer arithmetic (check_float32):
//
// With the token's significant digits M and the exponent E of its last digit
// (token = M * 10**E, F = -E), and the guess d = m * 2**e (m of 24 bits) from
// rounding M / 10**F to a 32-bit float, every quantity is an integer in units
// of 10**E / 2**(s + 30) with s = -e - F: d is m * 5**F * 2**30, the token is
// M * 2**(s + 30), half a double ulp of d is 5**F and one unit of the last
// digit is 2**(s + 30). The token reads as d when it lies within half an ulp
// (d's significand is even, so a tie reads as d too). With at most 15
// digits, no shorter text reads as d and the token is repr's when it is laid
// out as repr lays out its digits; with 16 or 17 it must also be the nearest
// decimal of its length, and no decimal one digit shorter may read as d.
bool read_float32_token(const NumberToken& t, double& value, bool& canonical) {
  if (t.mant == 0 && !t.too_long) {  // zero
    value = t.negative ? -0.0 : 0.0;
    canonical = t.int_len == 1 && t.frac_len == 1 && !t.has_exp;
    return true;
  }
  if (t.too_long) return false;
  const int decpt = (t.int_sig > 0 ? t.int_sig : -t.lead_zeros) + t.exponent;
  float f;
  Shortest shortest;
  if (!check_float32(t.mant_nz, t.kept, t.kept - decpt, f, shortest)) return false;
  value = t.negative ? -static_cast<double>(f) : static_cast<double>(f);
  canonical = false;
  if (t.kept > 17 || !laid_out_as_repr(t, decpt) || shortest == Shortest::kNo) return true;
  canonical = shortest == Shortest::kYes || is_repr(std::string_view(t.start, t.end - t.start), value);
  return true;
}

// The reader for text in the form this codec writes (and any spacing of a
// flat object of flat arrays of numbers). It gives up, answering false, at
// the first thing it does not handle; the JSON reader then reads the whole
// text, so every error and every odd value comes out as the host reads it.
class FastReader {
 public:
  FastReader(std::string_view text, const std::shared_ptr<const void>& owner, VectorMap& map)
      : owner_(owner), begin_(text.data()), p_(begin_), end_(begin_ + text.size()), map_(map) {}

  bool run() {
    skip_ws();
    if (p_ == end_ || *p_ != '{') return false;
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return at_end();
    }
    while (true) {
      std::string_view key;
      if (!read_key(key)) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_ws();
      StoredVectorPtr value = read_array();
      if (!value) return false;
      map_.insert_or_assign(std::string(key), std::move(value));
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return at_end();
    }
  }

 private:
  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }

  // A name of printable ASCII without escapes.
  bool read_key(std::string_view& key) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    key = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  // The digits after the point of a number whose integer part is 0, from
  // `q`: leading zeros counted, then the significant digits taken into `t`
  // eight at a time. Answers the end of the digits.
  const char* read_fraction_digits(const char* q, NumberToken& t) {
    const char* zeros = q;
    while (end_ - q >= 8) {
      uint64_t block;
      std::memcpy(&block, q, 8);
      const uint64_t other = block ^ 0x3030303030303030ull;  // 0 bytes where '0'
      const int n = other == 0 ? 8 : __builtin_ctzll(other) / 8;
      q += n;
      if (n < 8) break;
    }
    while (q < end_ && *q == '0') ++q;
    t.lead_zeros = static_cast<int>(q - zeros);
    const char* run = q;
    uint64_t mant = 0;
    while (end_ - q >= 8) {
      uint64_t block;
      std::memcpy(&block, q, 8);
      const int n = leading_digits(block);
      if (n == 8) {
        mant = mant * 100000000 + parse_eight_digits(block);
        q += 8;
        continue;
      }
      if (n > 0) {  // the n digits, as the low end of an eight-digit number
        const uint64_t padded = (block << (8 * (8 - n))) | (0x3030303030303030ull >> (8 * n));
        mant = mant * kPow10Int[n] + parse_eight_digits(padded);
        q += n;
      }
      break;
    }
    while (q < end_ && is_digit(*q)) {  // near the end of the text
      mant = mant * 10 + static_cast<uint64_t>(*q - '0');
      ++q;
    }
    const int length = static_cast<int>(q - run);
    if (length > 19) {
      t.too_long = true;
      t.taken = 19;
      return q;
    }
    int trailing = 0;
    while (trailing < length && q[-1 - trailing] == '0') ++trailing;
    t.mant = mant;
    t.taken = length;
    t.kept = length - trailing;
    t.mant_nz = trailing == 0 ? mant : mant / kPow10Int[trailing];
    return q;
  }

  // The usual token, "0.ddd" or "-0.ddd" with at most three zeros after the
  // point and 1 to 17 digits after them, ending before ',' or ']', when it
  // reads as a 32-bit float: sets `value` and `canonical` and moves past it.
  // Answers false, moving nothing, for anything else.
  bool read_plain_fraction(float& value, bool& canonical) {
    const char* q = p_;
    const bool negative = *q == '-';
    q += negative;
    if (end_ - q < 40 || q[0] != '0' || q[1] != '.') return false;  // room for every block read below
    q += 2;
    uint64_t block;
    std::memcpy(&block, q, 8);
    const uint64_t other = block ^ 0x3030303030303030ull;  // 0 bytes where '0'
    if (other == 0) return false;
    const int lead = __builtin_ctzll(other) / 8;
    q += lead;
    std::memcpy(&block, q, 8);
    int n = leading_digits(block);
    if (n == 0) return false;
    uint64_t mant;
    if (n < 8) {
      mant = parse_eight_digits((block << (8 * (8 - n))) | (0x3030303030303030ull >> (8 * n)));
    } else {
      mant = parse_eight_digits(block);
      std::memcpy(&block, q + 8, 8);
      const int more = leading_digits(block);
      if (more == 8) {
        mant = mant * 100000000 + parse_eight_digits(block);
        std::memcpy(&block, q + 16, 8);
        const int last = leading_digits(block);
        if (last > 1) return false;
        if (last == 1) mant = mant * 10 + static_cast<uint64_t>(q[16] - '0');
        n = 16 + last;
      } else if (more > 0) {
        mant = mant * kPow10Int[more] + parse_eight_digits((block << (8 * (8 - more))) |
                                                           (0x3030303030303030ull >> (8 * more)));
        n = 8 + more;
      }
    }
    const char* stop = q + n;
    if (*stop != ',' && *stop != ']') return false;  // an exponent, or no number this reader takes
    float f;
    Shortest shortest;
    if (q[n - 1] == '0' || !check_float32(mant, n, lead + n, f, shortest)) return false;
    value = negative ? -f : f;
    // repr writes 0.000ddd up to three zeros; one more and it takes the
    // exponent form.
    canonical = lead <= 3 && shortest != Shortest::kNo &&
                (shortest == Shortest::kYes ||
                 is_repr(std::string_view(p_, static_cast<size_t>(stop - p_)), static_cast<double>(value)));
    p_ = stop;
    return true;
  }

  // One number token at p_: sets `value`, `is_int`, `canonical` (the token
  // is what the writer would write for `value`). False when the text there
  // is no number this reader takes.
  bool read_number(double& value, bool& is_int, bool& canonical) {
    NumberToken t;
    t.start = p_;
    const char* q = p_;
    t.negative = q < end_ && *q == '-';
    if (t.negative) ++q;
    if (q == end_) return false;
    if (*q == 'I') {
      if (end_ - q < 8 || std::memcmp(q, "Infinity", 8) != 0) return false;
      p_ = q + 8;
      value = t.negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      is_int = false;
      canonical = true;
      return true;
    }
    if (*q == 'N' && !t.negative) {
      if (end_ - q < 3 || std::memcmp(q, "NaN", 3) != 0) return false;
      p_ = q + 3;
      value = std::numeric_limits<double>::quiet_NaN();
      is_int = false;
      canonical = true;
      return true;
    }
    const char* int_start = q;
    if (*q == '0') {
      ++q;
    } else if (*q >= '1' && *q <= '9') {
      while (q < end_ && is_digit(*q)) take_digit(t, *q++, true);
    } else {
      return false;
    }
    t.int_len = static_cast<int>(q - int_start);
    if (end_ - q > 1 && *q == '.' && is_digit(q[1])) {
      t.is_float = true;
      const char* frac_start = ++q;
      if (t.taken == 0) {
        q = read_fraction_digits(q, t);  // the usual "0.000ddd": eight digits at a time
      } else {
        while (q < end_ && is_digit(*q)) take_digit(t, *q++, false);
      }
      t.frac_len = static_cast<int>(q - frac_start);
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      const char* e = q + 1;
      const bool lower = *q == 'e';
      const bool signed_exp = e < end_ && (*e == '-' || *e == '+');
      const bool exp_negative = signed_exp && *e == '-';
      if (signed_exp) ++e;
      if (e == end_ || !is_digit(*e)) return false;  // the host backs off here: let it say so
      const char* digits = e;
      int exponent = 0;
      for (; e < end_ && is_digit(*e); ++e) {
        if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
      }
      t.exp_len = static_cast<int>(e - digits);
      t.exp_lower_signed = lower && signed_exp;
      t.exponent = exp_negative ? -exponent : exponent;
      t.has_exp = true;
      t.is_float = true;
      q = e;
    }
    p_ = q;
    t.end = q;
    is_int = !t.is_float;
    if (is_int) {
      canonical = false;
      return true;
    }
    if (read_float32_token(t, value, canonical)) return true;
    const auto r = std::from_chars(t.start, q, value);
    if (r.ec != std::errc() || r.ptr != q) return false;  // out of range: the reader knows the host's answer
    canonical = is_repr(std::string_view(t.start, static_cast<size_t>(q - t.start)), value);
    return true;
  }

  // A flat array of numbers at p_, or null.
  StoredVectorPtr read_array() {
    if (p_ == end_ || *p_ != '[') return nullptr;
    const char* open = p_++;
    bool canonical = true;
    bool has_int = false;
    // Values go to floats_ while each is exactly a 32-bit float, then all of
    // them to doubles_.
    bool narrow = true;
    floats_.clear();
    floats_.reserve(last_size_);
    doubles_.clear();
    const char* before = p_;
    skip_ws();
    canonical = canonical && p_ == before;
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return finish(open, canonical, has_int, narrow);
    }
    while (true) {
      bool token_canonical = false;
      float plain;
      if (read_plain_fraction(plain, token_canonical)) {
        if (narrow) {
          floats_.push_back(plain);
        } else {
          doubles_.push_back(plain);
        }
      } else {
        double value = 0;
        bool is_int = false;
        if (!read_number(value, is_int, token_canonical)) return nullptr;
        has_int = has_int || is_int;
        if (narrow) {
          const float f = static_cast<float>(value);
          if (static_cast<double>(f) == value || value != value) {
            floats_.push_back(f);
          } else {
            narrow = false;
            doubles_.assign(floats_.begin(), floats_.end());
            doubles_.push_back(value);
          }
        } else {
          doubles_.push_back(value);
        }
      }
      canonical = canonical && token_canonical;
      if (end_ - p_ >= 3 && p_[0] == ',' && p_[1] == ' ' && !is_ws(p_[2])) {  // the written form
        p_ += 2;
        continue;
      }
      const char* after = p_;
      skip_ws();
      if (p_ == end_) return nullptr;
      if (*p_ == ']') {
        canonical = canonical && p_ == after;
        ++p_;
        return finish(open, canonical, has_int, narrow);
      }
      if (*p_ != ',') return nullptr;
      ++p_;
      skip_ws();
      canonical = false;  // other spacing than the written form
    }
  }

  StoredVectorPtr finish(const char* open, bool canonical, bool has_int, bool narrow) {
    const size_t length = static_cast<size_t>(p_ - open);
    if (has_int) {  // ints stay ints: the JSON reader keeps them exactly
      try {
        return StoredVector::from_value(json::parse(std::string_view(open, length)));
      } catch (const Error&) {
        return nullptr;
      }
    }
    std::optional<SharedText> text;
    if (canonical) text = SharedText{owner_, open, length};
    if (narrow) {
      last_size_ = floats_.size();
      return StoredVector::from_floats(std::move(floats_), std::move(text));  // cleared before the next array
    }
    last_size_ = doubles_.size();
    return StoredVector::from_parsed(std::vector<double>(doubles_.begin(), doubles_.end()), std::move(text));
  }

  const std::shared_ptr<const void>& owner_;
  const char* const begin_;
  const char* p_;
  const char* const end_;
  VectorMap& map_;
  std::vector<float> floats_;
  std::vector<double> doubles_;
  size_t last_size_ = 0;
};

ParsedVectors parse_general(std::string_view text, ReadMode mode) {
  json::Value doc = json::parse(text, nullptr, stored_nesting::kMaxStoredReadDepth);
  ParsedVectors out;
  if (doc.is_null()) {
    out.was_null = true;
    return out;
  }
  if (!doc.is_object())
    throw TypeError(std::string("a vector file must hold a JSON object, not a JSON ") + json_kind(doc));
  json::Object& members = doc.as_object();
  out.map.reserve(members.size());
  for (json::Member& m : members) {
    StoredVectorPtr v = StoredVector::from_value(std::move(m.value));
    if (mode == ReadMode::kCountDamage && !v->is_numeric()) {
      out.damaged.push_back(m.key);
      continue;
    }
    out.map.insert_or_assign(std::move(m.key), std::move(v));
  }
  return out;
}

// The member names' texts, each followed by ": ", in one buffer.
struct Pieces {
  std::string names;
  std::vector<std::string_view> parts;
};

Pieces make_pieces(const VectorMap& map) {
  Pieces out;
  std::vector<size_t> ends;
  ends.reserve(map.size());
  out.names.reserve(map.size() * 70);
  for (const auto& [key, vector] : map) {
    json::write_line_to(out.names, json::Value(std::string_view(key)));
    out.names += format::kKeySeparator;
    ends.push_back(out.names.size());
  }
  out.parts.reserve(map.size() * 3 + 2);
  out.parts.emplace_back("{");
  size_t start = 0;
  size_t i = 0;
  for (const auto& [key, vector] : map) {
    if (i != 0) out.parts.push_back(format::kItemSeparator);
    out.parts.push_back(std::string_view(out.names).substr(start, ends[i] - start));
    out.parts.push_back(vector->text());
    start = ends[i];
    ++i;
  }
  out.parts.emplace_back("}");
  return out;
}

}  // namespace

ParsedVectors parse_vectors(std::string_view text, std::shared_ptr<const void> owner, ReadMode mode) {
  {
    // All ASCII when it succeeds, so valid UTF-8 without a check.
    ParsedVectors out;
    FastReader reader(text, owner, out.map);
    if (reader.run()) return out;
  }
  files::check_utf8(text);
  return parse_general(text, mode);
}

ParsedVectors parse_vectors(std::shared_ptr<const std::string> text, ReadMode mode) {
  const std::string_view view(*text);
  return parse_vectors(view, std::move(text), mode);
}

ParsedVectors parse_vectors(std::string_view text, ReadMode mode) {
  return parse_vectors(std::make_shared<const std::string>(text), mode);
}

std::string serialize_vectors(const VectorMap& map) {
  Pieces pieces = make_pieces(map);
  size_t total = 0;
  for (std::string_view p : pieces.parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::string_view p : pieces.parts) out += p;
  return out;
}

void write_vectors_file(std::string_view path, const VectorMap& map) {
  Pieces pieces = make_pieces(map);
  files::write_file_atomic_parts(path, pieces.parts);
}

files::WrittenFile write_vectors_file_settled(std::string_view path, const VectorMap& map) {
  Pieces pieces = make_pieces(map);
  return files::write_file_atomic_settled(path, pieces.parts);
}

}  // namespace quarrin::vectors
