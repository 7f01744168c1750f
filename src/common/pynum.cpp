/*
 * Reproduces Python's integer and float rules on int64_t and double: slice bounds, rounding,
 * conversion to int, floor division and modulo. Decimal rounding goes through text: the double is
 * written out in decimal, cut at the wanted digit and parsed back, so the tie decision rests on
 * its exact value. The division functions start from C++'s truncating operators and then correct
 * the quotient and remainder by sign. Errors are thrown before an operation whose result would be
 * undefined.
 */
#include "common/pynum.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "common/errors.h"
#include "common/host_profile.h"

namespace quarrin::pynum {

SliceIndices slice_indices(int64_t len, std::optional<int64_t> start,
                           std::optional<int64_t> stop, int64_t step) {
  if (step == 0) throw ValueError("slice step cannot be zero");
  // As the host does for sequences: keep -step representable.
  if (step < -std::numeric_limits<int64_t>::max()) step = -std::numeric_limits<int64_t>::max();
  const bool back = step < 0;
  // Going backwards, -1 means "before the first item", so it is a valid stop, and the highest
  // start is len - 1.
  const int64_t lower = back ? -1 : 0;
  const int64_t upper = back ? len - 1 : len;
  auto adjust = [&](std::optional<int64_t> bound, int64_t missing) {
    if (!bound) return missing;
    int64_t v = *bound;
    if (v < 0) {
      // A negative bound is shifted once by len and then clamped below: with len 5, -2 becomes 3,
      // and -9 becomes -4 and then 0 for a forward step.
      v += len;
      if (v < lower) v = lower;
    } else if (v > upper) {
      v = upper;
    }
    return v;
  };
  SliceIndices r;
  r.step = step;
  r.start = adjust(start, back ? upper : lower);
  r.stop = adjust(stop, back ? lower : upper);
  r.length = 0;
  if (back) {
    // Subtracting 1 before dividing rounds the count up. For len 5, step -2 and no bounds, start
    // is 4 and stop is -1, so (4+1-1)/2+1 = 3 items: 4, 2, 0.
    if (r.stop < r.start) r.length = (r.start - r.stop - 1) / (-step) + 1;
  } else {
    if (r.start < r.stop) r.length = (r.stop - r.start - 1) / step + 1;
  }
  return r;
}

int64_t normalize_index(int64_t len, int64_t index, const char* message) {
  // len is added once, so -len is the lowest index accepted: for len 3, -3 reads position 0 and -4
  // stays negative and throws.
  if (index < 0) index += len;
  if (index < 0 || index >= len) throw IndexError(message);
  return index;
}

namespace {

// Python's NDIGITS_MAX and NDIGITS_MIN: beyond them the result is x itself,
// or a zero with the sign of x.
constexpr int64_t kMaxDigits = 323;
constexpr int64_t kMinDigits = -308;

double parse_decimal(const char* first, const char* last) {
  double value = 0.0;
  auto r = std::from_chars(first, last, value);
  // from_chars reports out-of-range without setting the value; the host
  // raises only on overflow (an underflowing rounding cannot happen here).
  if (r.ec == std::errc::result_out_of_range) {
    throw ValueError("rounded value too large to represent");
  }
  return value;
}

// Rounds |x| at 10**(-ndigits) for ndigits < 0 using the exact decimal
// digits of its integer part: to_chars of an integral double is exact.
double round_to_tens(double x, int64_t ndigits) {
  const size_t drop = static_cast<size_t>(-ndigits);
  const double ax = std::fabs(x);
  const double ip = std::trunc(ax);
  // A lost fraction matters when the dropped digits look like an exact tie: 25.5 to tens goes up
  // to 30, while 25.0 is a real tie and goes to the even 20.
  const bool has_fraction = ip != ax;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, ip, std::chars_format::fixed, 0);
  std::string digits(buf, r.ptr);
  // Pads on the left so at least one digit is kept: 7 to hundreds becomes "007", whose kept "0"
  // gives 0.
  if (digits.size() < drop + 1) digits.insert(0, drop + 1 - digits.size(), '0');
  const size_t keep = digits.size() - drop;
  bool up;
  if (digits[keep] != '5') {
    up = digits[keep] > '5';
  } else {
    bool above = has_fraction;
    for (size_t i = keep + 1; i < digits.size() && !above; ++i) above = digits[i] != '0';
    up = above || ((digits[keep - 1] - '0') % 2 == 1);
  }
  std::string head = digits.substr(0, keep);
  if (up) {
    // Carries through trailing nines: 996 to tens keeps "99", which turns into "00" and then
    // "100", read with the exponent as 1000.
    size_t i = head.size();
    while (i > 0 && head[i - 1] == '9') head[--i] = '0';
    if (i == 0) {
      head.insert(0, 1, '1');
    } else {
      ++head[i - 1];
    }
  }
  // Parsing digits and exponent together rounds to a double once. The sign comes from x itself, so
  // -3 to tens gives -0.0.
  std::string text = (std::signbit(x) ? "-" : "") + head + "e" + std::to_string(drop);
  return parse_decimal(text.data(), text.data() + text.size());
}

// Callers run this just before their cast to int64_t, which is undefined for a value outside the
// range.
void check_integral(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw ValueError("cannot convert float infinity to integer");
  // [-2**63, 2**63): both ends are exact doubles.
  if (x < -9223372036854775808.0 || x >= 9223372036854775808.0) {
    throw ValueError("float too large to convert to a 64-bit integer");
  }
}

}  // namespace

double round_half_even(double x, int64_t ndigits) {
  if (!std::isfinite(x)) return x;
  if (ndigits > kMaxDigits) return x;
  // Multiplying by zero keeps the sign of x.
  if (ndigits < kMinDigits) return 0.0 * x;
  if (x == 0.0) return x;
  if (ndigits < 0) return round_to_tens(x, ndigits);
  // Up to 309 integer digits, a point and 323 decimals, plus the sign.
  char buf[700];
  // Fixed notation rounds the exact binary value: 2.675 is stored slightly below its decimal form,
  // so two digits give 2.67. The checks above leave ndigits within 0 to 323, which the buffer is
  // sized for.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
  return parse_decimal(buf, r.ptr);
}

std::string format_fixed(double x, int ndigits) {
  // Answered first because to_chars may write the sign of a NaN.
  if (std::isnan(x)) return "nan";
  // Up to 309 integer digits, a point and 323 decimals, plus the sign.
  char buf[700];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
  return std::string(buf, r.ptr);
}

int64_t round_to_int(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw ValueError("cannot convert float infinity to integer");
  double rounded = std::round(x);
  // std::round sends ties away from zero, so ties are redone at half scale: 2.5 first gives 3,
  // then 2 * round(1.25) = 2.
  if (std::fabs(x - rounded) == 0.5) rounded = 2.0 * std::round(x / 2.0);
  check_integral(rounded);
  return static_cast<int64_t>(rounded);
}

int64_t trunc_to_int(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw ValueError("cannot convert float infinity to integer");
  double t = std::trunc(x);
  check_integral(t);
  return static_cast<int64_t>(t);
}

int64_t floor_div(int64_t a, int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  // Must come before the division, since this quotient does not fit and a / b would be undefined.
  if (b == -1 && a == std::numeric_limits<int64_t>::min()) throw ValueError("integer overflow");
  int64_t q = a / b;
  // C++ truncates toward zero: -7 / 2 is -3 with remainder -1, and the differing signs lower it to
  // -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t mod(int64_t a, int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer modulo by zero");
  if (b == -1) return 0;  // also avoids the trap of INT64_MIN % -1
  int64_t r = a % b;
  // Moves the remainder to the divisor's sign: -7 % 2 is -1, plus 2 gives 1.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

std::pair<int64_t, int64_t> divmod(int64_t a, int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  return {floor_div(a, b), mod(a, b)};
}

namespace {

// The host's _float_div_mod, step for step.
void float_div_mod(double vx, double wx, double* floordiv, double* remainder) {
  double m = std::fmod(vx, wx);
  double div = (vx - m) / wx;
  if (m != 0.0) {
    // Both results are corrected together: for -7.0 and 2.0, m is -1 and div is -3, which become 1
    // and -4.
    if ((wx < 0) != (m < 0)) {
      m += wx;
      div -= 1.0;
    }
  } else {
    // fmod gives a zero the dividend's sign; Python gives it the divisor's.
    m = std::copysign(0.0, wx);
  }
  if (div != 0.0) {
    *floordiv = std::floor(div);
    // div can land slightly under a whole number through rounding, and floor would then be one too
    // low.
    if (div - *floordiv > 0.5) *floordiv += 1.0;
  } else {
    *floordiv = std::copysign(0.0, vx / wx);
  }
  *remainder = m;
}

}  // namespace

double floor_div(double a, double b) {
  if (b == 0.0) throw ZeroDivisionError("float floor division by zero");
  double q, r;
  float_div_mod(a, b, &q, &r);
  return q;
}

double mod(double a, double b) {
  // The wording differs between Python releases, so it comes from the host profile.
  if (b == 0.0) throw ZeroDivisionError(host::host_profile().float_modulo_by_zero);
  double m = std::fmod(a, b);
  if (m != 0.0) {
    if ((b < 0) != (m < 0)) m += b;
  } else {
    m = std::copysign(0.0, b);
  }
  return m;
}

std::pair<double, double> divmod(double a, double b) {
  if (b == 0.0) throw ZeroDivisionError("float divmod()");
  double q, r;
  float_div_mod(a, b, &q, &r);
  return {q, r};
}

}  // namespace quarrin::pynum
