/*
 * Answers questions about a parsed record list without changing it: which record has an id, which
 * pass a filter, and which fall in a newest-first page. Callers pass the loaded value through
 * items_of, which throws unless it is a list, and give the array to the look-ups. Those return
 * positions or pointers into the array, so the caller keeps the list alive and unaltered while
 * using them. newest_first instead returns copies, in a new list.
 */
#include "memory/dravik/record_lists.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/errors.h"
#include "common/json_repr.h"
#include "common/pynum.h"
#include "common/record.h"

namespace quarrin::dravik {

const json::Array& items_of(const json::Value& list, std::string_view data_type) {
  if (!list.is_array()) {
    throw TypeError(std::string(data_type) + ".json holds " + record::kind_name(list) + ", not a list");
  }
  return list.as_array();
}

json::Array& items_of(json::Value& list, std::string_view data_type) {
  if (!list.is_array()) {
    throw TypeError(std::string(data_type) + ".json holds " + record::kind_name(list) + ", not a list");
  }
  return list.as_array();
}

bool id_begins_with(const json::Value& record, std::string_view prefix) {
  const json::Value* stored = record::get(record, "id");
  if (stored == nullptr) return prefix.empty();
  if (stored->is_string()) return stored->as_string().starts_with(prefix);
  // An id another tool wrote as a number or null is taken as its text, as
  // str() gives it: it never equals a text id, but its text may begin with one.
  return json::str(*stored).starts_with(prefix);
}

const json::Value* find_by_prefix(const json::Array& items, std::string_view id) {
  // Runs on every look-up over a whole record file: no copy per record.
  for (const json::Value& item : items) {
    if (id_begins_with(item, id)) return &item;
  }
  return nullptr;
}

long find_exact(const json::Array& items, std::string_view id) {
  for (size_t i = 0; i < items.size(); ++i) {
    const json::Value* stored = record::get(items[i], "id");
    if (stored && stored->is_string() && stored->as_string() == id) return static_cast<long>(i);
  }
  return -1;
}

// A record whose field is missing or not text fails a non-empty filter but still passes when there
// is none.
bool matches_kind(const json::Value& record, std::string_view key, std::optional<std::string_view> filter) {
  if (!filter || filter->empty()) return true;
  const json::Value* value = record::get(record, key);
  return value && value->is_string() && value->as_string() == *filter;
}

json::Value newest_first(const json::Array& items, std::string_view key, std::optional<std::string_view> filter,
                         int64_t start, int64_t stop) {
  // Views and pointers into items, so sorting moves no records; copies are made just for the slice
  // below.
  std::vector<std::pair<std::string_view, const json::Value*>> kept;
  kept.reserve(items.size());
  for (const json::Value& item : items) {
    if (!matches_kind(item, key, filter)) continue;
    std::string_view created = record::text_or(item, "created_at", "");
    kept.emplace_back(created, &item);
  }
  // Records with equal stamps stay in file order, and one without a stamp sorts last, as the empty
  // text.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  pynum::SliceIndices range = pynum::slice_indices(static_cast<int64_t>(kept.size()), start, stop);
  json::Value out = json::Value::array();
  json::Array& array = out.as_array();
  array.reserve(static_cast<size_t>(range.length));
  for (int64_t k = 0; k < range.length; ++k) array.push_back(*kept[static_cast<size_t>(range.start + k)].second);
  return out;
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out;
  // Overflow needs two operands of one sign, so the sign of b alone picks the end: 5 plus the
  // maximum gives the maximum.
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

}  // namespace quarrin::dravik
