// Arithmetic on stored ints of any size, as the host's int does it.
//
// A json::Value int may be past 64 bits (held as its decimal text); the
// few operations the engine performs on stored numbers (sums, counters,
// comparisons, a ratio) go through here, exact for every size, so a big
// stored count gives the host's answer rather than a wrong one or a refusal.
//
// Every function takes ints (Kind::kInt) and throws TypeError for another
// kind. Thread safety: pure functions.
#pragma once

#include "common/json_value.h"

namespace quarrin::pyint {

// a + b.
json::Value add(const json::Value& a, const json::Value& b);

// The sign of a <=> b: negative, zero or positive.
int compare(const json::Value& a, const json::Value& b);

// The sign of the int a <=> the float b, compared exactly as the host
// compares an int with a float (no rounding of either).
// REQUIRES: b is not NaN (every comparison with NaN is false).
int compare_with_float(const json::Value& a, double b);

// The sign of a: -1, 0 or 1.
int sign(const json::Value& a);

// a clamped into -2**63 .. 2**63-1: where only the side matters past that
// range (a slice bound over a list, which can never be that long).
int64_t clamp_to_int64(const json::Value& a);

// a / b as the host's true division of two ints: the quotient correctly
// rounded to a double (ties to even), for any sizes.
// Throws ZeroDivisionError "division by zero" when b is 0, OverflowError
// "integer division result too large for a float".
double true_divide(const json::Value& a, const json::Value& b);

}  // namespace quarrin::pyint
