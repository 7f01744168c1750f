// What the folder view does with stored values of any kind: the host's
// str() of a scalar, equality and ordering as the host's set and sorted()
// treat them, and the type checks of a listing's node fields.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::code::fennick_values {

// str(value) for a scalar: the text itself, "None", "True"/"False", an int
// in decimal, a float as repr(). Throws TypeError for a list or a map
// ("unhashable type: 'list'"): the view only needs str() of set members.
std::string str_of(const json::Value& value);

// The key json.dumps writes for a dict key of this scalar: the text itself,
// "null", "true"/"false", decimal, repr(). Throws TypeError as str_of().
std::string json_key_of(const json::Value& value);

// value == other as the host compares them (1 == 1.0 == True).
bool equal(const json::Value& a, const json::Value& b);

// The distinct values of `values` (first met kept), sorted as sorted(set)
// would order them. Throws TypeError for a list or map member, and for
// members the host cannot order against each other.
std::vector<json::Value> sorted_distinct(const std::vector<json::Value>& values);

// The field checks of a node: text, text or null, an integer (bool counts).
// Each throws TypeError "<name> must be <expected>, not <kind>".
const std::string& need_text(const json::Value& value, const char* name);
void need_text_or_null(const json::Value& value, const char* name);
void need_int(const json::Value& value, const char* name);

// The first `n` code points of a stored text. Throws TypeError when the
// value is not text ("'int' object is not subscriptable").
std::string cut(const json::Value& value, size_t n);

}  // namespace quarrin::code::fennick_values
