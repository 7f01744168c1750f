// Reading JSON text as the host's json.loads(text) reads it.
//
// The grammar is json.loads's: NaN, Infinity and -Infinity are numbers;
// whitespace is ' ', '\t', '\n' and '\r' only; no trailing commas; control
// characters inside strings are refused (strict mode). Numbers with a
// fraction or exponent are floats, correctly rounded, with out-of-range
// exponents giving inf or 0.0 as float() does; others are ints of any size
// (-0 is int 0), those past 64 bits kept as their digits.
// A repeated object key keeps the last value at the first key's position.
// `\uXXXX` escapes are decoded, surrogate pairs combined; a lone surrogate
// escape gives the surrogate, in the engine's three-byte form (utf8.h).
//
// Thread safety: pure function.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::json {

// Parses one JSON document from UTF-8 `text`.
//
// Throws:
//   quarrin::JsonDecodeError  text json.loads refuses, with json.loads's
//       message and position (counted in code points): "Expecting value",
//       "Expecting ',' delimiter", "Extra data", "Unterminated string
//       starting at", "Invalid control character at", "Invalid \\escape",
//       "Invalid \\uXXXX escape", a leading byte order mark, "Illegal
//       trailing comma before end of array" where the host has that
//       message (host_profile.h), ...; and text it
//       accepts that a Value cannot hold: nesting deeper than kMaxDepth.
//   quarrin::UnicodeError  `text` is not valid UTF-8 (the message of the
//       host's UnicodeDecodeError, with a byte position); this wins over
//       any other error, as decoding comes first for the host.
Value parse(std::string_view text);

// parse(), applying the host's limit on the digits of an int as json.loads
// does (int_digit_limit.h): the first int over the limit throws ValueError
// with the host's message where it stands, so a syntax error after it is not
// reached. The digit count of every int longer than int_digits::kThreshold
// is appended to `*long_ints`, in document order, so a caller that keeps the
// value can apply a later limit without reading the text again.
// REQUIRES: long_ints is not null.
Value parse(std::string_view text, std::vector<size_t>* long_ints);

// parse() refusing nesting deeper than `max_depth` instead of kMaxDepth (a
// stored file's readers take what stored_nesting.h allows). `long_ints` may
// be null.
// REQUIRES: max_depth >= 0.
Value parse(std::string_view text, std::vector<size_t>* long_ints, int max_depth);

}  // namespace quarrin::json
