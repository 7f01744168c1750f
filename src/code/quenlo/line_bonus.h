// The line-number bonus of code retrieval, with the host's number rules: a
// stored line is an int (bools count as ints) or a float, ints and floats
// compare exactly, int arithmetic never overflows, and int-float arithmetic
// is done in doubles as the host does it.
//
// Thread safety: pure values and functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/json_value.h"

namespace quarrin::code::quenlo {

// A chunk's "start_line" or "end_line" as the scorer reads it.
struct LineValue {
  enum class Kind : unsigned char { kInt, kFloat, kBad };
  Kind kind = Kind::kInt;
  __int128 integer = 0;  // kInt: exact within +-2**120, held at +-2**120 beyond
  double real = 0.0;     // kFloat
  std::string bad_kind;  // kBad: the stored value's type name

  // 0 when `value` is null (the key is absent), else the stored number.
  static LineValue of(const json::Value* value);
};

// The bonus for the named lines `lines` (not empty): 0.5 + 0.4 * tightness
// for a line inside the chunk's span, 0.3 for one within 10 lines of either
// end, the largest over all lines; 0 when both ends are 0.
// Throws TypeError when either end is not a number.
double line_bonus(const LineValue& start, const LineValue& end, std::span<const int64_t> lines);

}  // namespace quarrin::code::quenlo
