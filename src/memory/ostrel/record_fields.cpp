/*
 * Strict conversions from JSON values to the field types of history records, and back for string
 * lists. A value of the wrong kind raises TypeError with the field's name in front, so a malformed
 * record fails at the field at fault.
 */
#include "memory/ostrel/record_fields.h"

#include "common/errors.h"
#include "common/pystr.h"

namespace quarrin::history::detail {

const json::Value* find_member(const json::Value& map, std::string_view key) {
  return map.find(key);
}

std::string as_string(const json::Value& value, std::string_view what) {
  if (!value.is_string()) throw TypeError(std::string(what) + " must be a string");
  return value.as_string();
}

// Booleans have their own branch: true reads as 1.0 and false as 0.0. A string such as "0.7" is
// refused, not parsed.
double as_float(const json::Value& value, std::string_view what) {
  if (value.is_number()) return value.as_float();
  if (value.is_bool()) return value.as_bool() ? 1.0 : 0.0;
  throw TypeError(std::string(what) + " must be a number");
}

// One item that is not a string fails the whole list; an empty array gives an empty vector.
std::vector<std::string> as_string_list(const json::Value& value, std::string_view what) {
  if (!value.is_array()) throw TypeError(std::string(what) + " must be a list of strings");
  std::vector<std::string> out;
  out.reserve(value.as_array().size());
  for (const json::Value& item : value.as_array()) {
    if (!item.is_string()) throw TypeError(std::string(what) + " must be a list of strings");
    out.push_back(item.as_string());
  }
  return out;
}

json::Value as_map(const json::Value& value, std::string_view what) {
  if (!value.is_object()) throw TypeError(std::string(what) + " must be a dict");
  return value;
}

json::Value string_list_value(const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const std::string& item : items) out.push_back(json::Value(item));
  return out;
}

std::string_view prefix_chars(std::string_view text, size_t n) { return pystr::prefix(text, n); }

}  // namespace quarrin::history::detail
