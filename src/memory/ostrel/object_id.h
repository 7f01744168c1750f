// Object ids of the history store: the SHA-256 of an object's canonical text
// (docs/formats/history_objects.md), and the test that a caller's string is
// one.
//
// Thread safety: every function is pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/json_writer.h"

namespace quarrin::history {

// True when `id` is exactly 64 characters, each "0"-"9" or "a"-"f". Any
// other string (upper case, separators, NUL, another length) names no object.
bool is_valid_object_id(std::string_view id) noexcept;

// The canonical text of a map form: keys sorted by code point at every depth,
// ", " and ": " as separators, everything outside U+0020..U+007E escaped,
// floats as the host writes them. Equal to json.dumps(value, sort_keys=True).
// Throws ValueError for a value the writer refuses.
std::string canonical_text(const json::Value& map_form);

// The same, appended to `out`.
void append_canonical_text(std::string& out, const json::Value& map_form);

// The writer options of the canonical text.
json::DumpOptions canonical_options();

// The object id of a canonical text: its SHA-256 as 64 lowercase hex digits.
std::string object_id_of_text(std::string_view canonical);

}  // namespace quarrin::history
