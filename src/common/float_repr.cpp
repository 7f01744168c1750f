/*
 * Turns a double into the shortest decimal text that reads back as the same value, laid out as
 * Python's repr does it. One function writes into a caller's buffer, and the two string versions
 * wrap it with a stack buffer. Zeros, infinities and NaN are handled first; other values are split
 * into digits and exponent, then laid out again.
 */
#include "common/float_repr.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quarrin {

// Returns the end of the text and writes no terminating zero, so callers must take the length from
// the pointer.
char* write_float_repr(char* out, double x) {
  if (std::isnan(x)) {
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  if (std::isinf(x)) {
    if (x < 0) {
      std::memcpy(out, "-inf", 4);
      return out + 4;
    }
    std::memcpy(out, "inf", 3);
    return out + 3;
  }
  if (x == 0) {
    // -0.0 compares equal to 0, so only the sign bit tells them apart.
    if (std::signbit(x)) {
      std::memcpy(out, "-0.0", 4);
      return out + 4;
    }
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }

  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX[X].
  char sci[kFloatReprMaxChars];
  const auto result = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* p = sci;
  const char* end = result.ptr;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  // A double needs at most 17 shortest digits, so 20 is enough.
  char digits[20];
  int ndigits = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[ndigits++] = *p;
    ++p;
  }
  ++p;  // 'e'
  const bool exp_negative = *p == '-';
  ++p;  // sign
  int exponent = 0;
  while (p < end) exponent = exponent * 10 + (*p++ - '0');
  if (exp_negative) exponent = -exponent;

  // repr uses exponent form when the point would sit more than 16 places
  // right of the first digit or 4 or more places left of it.
  const int decpt = exponent + 1;
  // 1e15 has decpt 16 and stays "1000000000000000.0", while 1e16 has 17 and becomes "1e+16";
  // 0.0001 has -3 and stays, 0.00001 has -4 and becomes "1e-05".
  if (decpt <= -4 || decpt > 16) {
    *out++ = digits[0];
    if (ndigits > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<size_t>(ndigits - 1));
      out += ndigits - 1;
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100) {
      *out++ = static_cast<char>('0' + e / 100);
      e %= 100;
    }
    *out++ = static_cast<char>('0' + e / 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
  }
  // 0.00123 has digits 123 and decpt -2: "0.", two zeros, then the digits.
  if (decpt <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = decpt; i < 0; ++i) *out++ = '0';
    std::memcpy(out, digits, static_cast<size_t>(ndigits));
    return out + ndigits;
  }
  // 1500 has digits 15 and decpt 4: two zeros fill up to the point, and ".0" keeps it looking like
  // a float.
  if (decpt >= ndigits) {
    std::memcpy(out, digits, static_cast<size_t>(ndigits));
    out += ndigits;
    for (int i = ndigits; i < decpt; ++i) *out++ = '0';
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  // The point falls inside the digits: 12.5 has digits 125 and decpt 2.
  std::memcpy(out, digits, static_cast<size_t>(decpt));
  out += decpt;
  *out++ = '.';
  std::memcpy(out, digits + decpt, static_cast<size_t>(ndigits - decpt));
  return out + (ndigits - decpt);
}

void append_float_repr(std::string& out, double x) {
  char buf[kFloatReprMaxChars];
  char* end = write_float_repr(buf, x);
  out.append(buf, static_cast<size_t>(end - buf));
}

std::string float_repr(double x) {
  char buf[kFloatReprMaxChars];
  char* end = write_float_repr(buf, x);
  return std::string(buf, static_cast<size_t>(end - buf));
}

}  // namespace quarrin
