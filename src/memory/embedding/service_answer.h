// Reading an embedding service's answer body: UTF-8 validation, the nesting
// cap, and JSON parsing. Shared by both request dialects.
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

#include "common/json_value.h"

namespace quarrin::embedding {

// Throws ValueError when arrays and objects in the JSON text `text` nest
// deeper than `max_depth` (brackets inside strings do not count).
void check_nesting(std::string_view text, int max_depth);

// A whole answer body as JSON: strict UTF-8 (files::check_utf8), check_nesting with the answer cap,
// then parse. Throws UnicodeError, ValueError or JsonDecodeError.
json::Value parse_answer(std::string_view body);

// The JSON kind of `value` as an error text names it ("object", "array",
// "string", "number", "boolean", "null").
const char* json_kind(const json::Value& value);

}  // namespace quarrin::embedding
