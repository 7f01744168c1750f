// Python's repr() of a float, byte for byte.
//
// The shortest decimal digits that read back to the same double (ties go to
// the digits nearest the exact value), written in positional form when the
// decimal exponent is in -4 .. 15 and in exponent form otherwise:
//   1.0  0.1  1e-05  0.0001  1000000000000000.0  1e+16  1.5e+300  5e-324
//   -0.0  nan  inf  -inf
// Positional form always has a point; exponent form has a sign and at least
// two exponent digits. The JSON writer spells the three non-finite values
// NaN, Infinity and -Infinity itself; these functions give repr's words.
//
// Thread safety: pure functions.
#pragma once

#include <string>

namespace quarrin {

// Longest text float_repr can produce ("-2.2250738585072014e-308" is 24).
inline constexpr int kFloatReprMaxChars = 32;

// repr(x).
std::string float_repr(double x);

// Appends repr(x) to `out`.
void append_float_repr(std::string& out, double x);

// Writes repr(x) at `out` and returns the end of what it wrote.
// REQUIRES: `out` has room for kFloatReprMaxChars bytes.
char* write_float_repr(char* out, double x);

}  // namespace quarrin
