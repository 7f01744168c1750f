/*
 * Scores how well a chunk's line span fits the line numbers named in a query. LineValue::of first
 * turns a stored JSON value into an integer, a double or a bad-kind marker, and line_bonus later
 * compares two such values with the named lines. A wrong type is thus held back and raised as a
 * TypeError when a bonus is asked for, not when the value is read. Integers are kept in 128 bits
 * so that their differences cannot overflow.
 */
#include "code/quenlo/line_bonus.h"

#include <cmath>
#include <compare>

#include "common/errors.h"

namespace quarrin::code::quenlo {

namespace {

double to_double(__int128 v) {
  // Rounds to nearest, ties to even, as the host's int-to-float conversion.
  return static_cast<double>(v);
}

// Exact comparison of a double with an integer, as the host compares them.
std::partial_ordering compare(double d, __int128 n) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  // Keeps infinities and huge values out of the cast below, which is undefined for a double that
  // __int128 cannot hold.
  if (d >= 36893488147419103232.0) return std::partial_ordering::greater;  // 2**65
  if (d < -36893488147419103232.0) return std::partial_ordering::less;
  const double fl = std::floor(d);
  const __int128 fi = static_cast<__int128>(fl);
  if (fi < n) return std::partial_ordering::less;
  if (fi > n) return std::partial_ordering::greater;
  // The floors match, so a fraction decides: 10.5 against 10 is greater, while -10.5 has floor -11
  // and was found less than -10 above.
  return d == fl ? std::partial_ordering::equivalent : std::partial_ordering::greater;
}

std::partial_ordering compare(const LineValue& a, int64_t n) {
  if (a.kind == LineValue::Kind::kInt) return a.integer <=> static_cast<__int128>(n);
  return compare(a.real, n);
}

bool is_zero(const LineValue& v) {
  return v.kind == LineValue::Kind::kInt ? v.integer == 0 : v.real == 0.0;
}

// |n - v| <= 10.
bool near(const LineValue& v, int64_t n) {
  if (v.kind == LineValue::Kind::kInt) {
    const __int128 d = static_cast<__int128>(n) - v.integer;
    return d <= 10 && d >= -10;
  }
  return std::fabs(static_cast<double>(n) - v.real) <= 10.0;
}

// An int past 64 bits, exact up to 2**120 in size and held at +-2**120
// beyond: no named line comes near either, so every comparison and the
// "within 10 lines" test answer as the host's, and the span stays finite.
__int128 big_int(const std::string& text) {
  constexpr __int128 kLimit = static_cast<__int128>(1) << 120;
  const bool negative = !text.empty() && text[0] == '-';
  __int128 v = 0;
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') continue;
    v = v * 10 + (text[i] - '0');
    // v was below 2**120 before this step, so v * 10 + 9 still fits in 128 bits.
    if (v >= kLimit) {
      v = kLimit;
      break;
    }
  }
  return negative ? -v : v;
}

}  // namespace

LineValue LineValue::of(const json::Value* value) {
  LineValue out;
  if (value == nullptr) return out;
  switch (value->kind()) {
    case json::Kind::kBool:
      out.integer = value->as_bool() ? 1 : 0;
      break;
    case json::Kind::kInt:
      if (value->is_big_int()) {
        out.integer = big_int(value->big_int_text());
      } else {
        out.integer = value->is_big_unsigned() ? static_cast<__int128>(value->as_uint())
                                               : static_cast<__int128>(value->as_int());
      }
      break;
    case json::Kind::kFloat:
      out.kind = Kind::kFloat;
      out.real = value->as_float();
      break;
    default:
      // A stored null lands here too, unlike an absent key, which counts as 0.
      out.kind = Kind::kBad;
      out.bad_kind = value->kind_name();
  }
  return out;
}

double line_bonus(const LineValue& start, const LineValue& end, std::span<const int64_t> lines) {
  for (const LineValue* v : {&start, &end}) {
    if (v->kind == LineValue::Kind::kBad) {
      throw TypeError("chunk line numbers must be numbers, not " + v->bad_kind);
    }
  }
  if (is_zero(start) && is_zero(end)) return 0.0;
  // span = max(1, end - start); tightness = min(1.0, 20.0 / span).
  double span;
  if (start.kind == LineValue::Kind::kInt && end.kind == LineValue::Kind::kInt) {
    const __int128 diff = end.integer - start.integer;
    span = diff > 1 ? to_double(diff) : 1.0;
  } else {
    const double a = end.kind == LineValue::Kind::kInt ? to_double(end.integer) : end.real;
    const double b = start.kind == LineValue::Kind::kInt ? to_double(start.integer) : start.real;
    const double diff = a - b;
    span = diff > 1.0 ? diff : 1.0;
  }
  const double ratio = 20.0 / span;
  const double tightness = ratio < 1.0 ? ratio : 1.0;
  double boost = 0.0;
  for (int64_t n : lines) {
    // A NaN end compares unordered and fails its test, so such a chunk has no inside lines.
    if (std::is_lteq(compare(start, n)) && std::is_gteq(compare(end, n))) {
      const double inside = 0.5 + 0.4 * tightness;
      if (inside > boost) boost = inside;
    } else if (near(start, n) || near(end, n)) {
      if (0.3 > boost) boost = 0.3;
    }
  }
  return boost;
}

}  // namespace quarrin::code::quenlo
