// Small helpers over the record lists of one agent: the id look-ups, the
// newest-first ordering and the host's slice rules, shared by the activity
// log and the memory records.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::dravik {

// The list a loaded value holds; TypeError for a file that holds null, which
// cannot be iterated.
const json::Array& items_of(const json::Value& list, std::string_view data_type);
json::Array& items_of(json::Value& list, std::string_view data_type);

// Whether the record's "id", taken as text (str() of a number or null that
// another tool wrote), begins with `prefix`. A record without "id" counts as
// the empty text.
bool id_begins_with(const json::Value& record, std::string_view prefix);

// The first record whose "id" equals `id` or, taken as text, begins with it;
// nullptr when none. A record without "id" counts as the empty text.
const json::Value* find_by_prefix(const json::Array& items, std::string_view id);
// The position of the first record whose "id" equals `id` exactly, or -1.
long find_exact(const json::Array& items, std::string_view id);

// Whether `record` passes a filter on `key` (null or empty filter: all).
bool matches_kind(const json::Value& record, std::string_view key, std::optional<std::string_view> filter);

// The records that pass the filter, sorted by "created_at" text, greatest
// first, stable; then items[start:stop] by the host's slice rules.
json::Value newest_first(const json::Array& items, std::string_view key, std::optional<std::string_view> filter,
                         int64_t start, int64_t stop);

// a + b, saturated to the 64-bit range (offset + limit of a slice).
int64_t saturating_add(int64_t a, int64_t b);

}  // namespace quarrin::dravik
