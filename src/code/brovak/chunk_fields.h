// Reading the optional fields of a chunk map with the host's truthiness: a
// value is present when it is a non-empty text, list or map, a non-zero
// number or true; null, "", [], {}, 0 and false count as not present.
//
// Thread safety: pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/record.h"

namespace quarrin::code::chunk_fields {

// Whether `value` counts as present (the host's bool(value)).
inline bool present(const json::Value& value) { return record::truthy(value); }

// The member `key` of the map `chunk`, or null when missing.
const json::Value& field(const json::Value& chunk, std::string_view key);

// The text of a field the operation reads as text: "" when not present, the
// text when it is one. Throws TypeError "chunk field 'KEY' must be str, not
// KIND" for a present value of another kind.
std::string_view text(const json::Value& chunk, std::string_view key);

// The items of a "keywords" value: a list's texts, or a text's characters
// (the host iterates a text by character). Throws TypeError for another
// kind, or for a list item that is not text.
std::vector<std::string_view> keyword_items(const json::Value& keywords);

// Throws TypeError "<what> must be a dict, not KIND" unless `chunk` is a map.
void require_map(const json::Value& chunk, const char* what);

}  // namespace quarrin::code::chunk_fields
