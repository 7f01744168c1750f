// Reading the fields of a history record out of its stored map form, with
// the kinds the records hold. Shared by the blob, tree and commit codecs.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::history::detail {

// The member `key` of the object `map`, or nullptr when absent.
// REQUIRES: map is an object.
const json::Value* find_member(const json::Value& map, std::string_view key);

// The value as a string. Throws TypeError naming `what` for any other kind.
std::string as_string(const json::Value& value, std::string_view what);

// A number (int, float or bool) as a float. Throws TypeError naming `what`.
double as_float(const json::Value& value, std::string_view what);

// A list of strings. Throws TypeError naming `what`.
std::vector<std::string> as_string_list(const json::Value& value, std::string_view what);

// A map (checked to be an object, then copied). Throws TypeError naming `what`.
json::Value as_map(const json::Value& value, std::string_view what);

// A list of strings as a JSON array.
json::Value string_list_value(const std::vector<std::string>& items);

// The first `n` code points of UTF-8 `text` (all of it when shorter).
std::string_view prefix_chars(std::string_view text, size_t n);

}  // namespace quarrin::history::detail
