// Reading stored records the way the host's dict.get does, and summing
// stored numbers the way the host's sum() does.
//
// Stored records come from files that other programs may have written, so
// every accessor states what it does with a value of an unexpected kind:
// TypeError, never a crash and never a silent default.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/host_sum.h"
#include "common/json_value.h"

namespace quarrin::record {

// The host's type name of a value ("dict", "list", "str", "int", "float",
// "bool", "NoneType"), for error messages.
const char* kind_name(const json::Value& value);

// map.get(key): the member, or nullptr when absent.
// Throws TypeError when `map` is not a map.
const json::Value* get(const json::Value& map, std::string_view key);
json::Value* get(json::Value& map, std::string_view key);

// map.get(key, fallback) as a value copy.
json::Value get_or(const json::Value& map, std::string_view key, const json::Value& fallback);

// map.get(key, fallback) where the value is used as text.
// Throws TypeError when present and not text.
std::string_view text_or(const json::Value& map, std::string_view key, std::string_view fallback);

// map.get(key, []) where the value is iterated as a list of records.
// Throws TypeError when present and not a list (null included).
const json::Value& list_or_empty(const json::Value& map, std::string_view key);

// len(map.get(key, [])). Throws TypeError when present and without a length.
int64_t length_or_zero(const json::Value& map, std::string_view key);

// Sets map[key] = value: in place when present, else appended at the end.
// REQUIRES: map is a map.
void set(json::Value& map, std::string_view key, json::Value value);

// A new empty map / list.
json::Value new_map();
json::Value new_list();

// Sum of stored numbers as the host's sum(): ints (and bools) add exactly,
// of any size; a float makes the sum a float from then on, its floats added
// plainly or compensated as the loading host's sum() adds them (host_sum.h).
// Throws TypeError for a value that is not a number, OverflowError when an
// int too large for a float meets a float (as the host).
class NumberSum {
 public:
  void add(const json::Value& value);
  void add_int(int64_t value);
  // The sum as a JSON number (int unless a float was added).
  json::Value value() const;
  bool is_float() const { return is_float_; }
  // float(sum): OverflowError for an int sum past the largest double.
  double as_double() const { return is_float_ ? float_.value() : int_.as_float(); }

 private:
  void add_int_value(const json::Value& value);

  bool is_float_ = false;
  // Every int so far, and their sum, within a C long: the host's int stage,
  // after which its float stage (and compensation) follows.
  bool in_long_ = true;
  json::Value int_ = json::Value(int64_t{0});
  host::HostSum float_;  // from the first float on
};

// value + 1 for a stored counter (absent counts 0).
// Throws TypeError when it is not a number.
json::Value plus_one(const json::Value* value);

// True when the value is an int, float or bool (the host's numbers).
bool is_number(const json::Value& value);
// a < b for two stored numbers, as the host compares them.
// Throws TypeError when either is not a number.
bool number_less(const json::Value& a, const json::Value& b);

// Python truthiness of a stored value.
bool truthy(const json::Value& value);

}  // namespace quarrin::record
