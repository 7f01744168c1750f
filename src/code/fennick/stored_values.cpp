/*
 * Renders stored JSON values as text, compares and sorts them, and checks their kinds. Text forms
 * meet in str_of, which json_key_of falls back on. Numbers and bools meet in number_of, used both
 * for equality and for the numeric sort, so 1, 1.0 and true are treated alike in both. A value of
 * the wrong kind ends in a TypeError that carries its kind name.
 */
#include "code/fennick/stored_values.h"

#include <algorithm>

#include "common/errors.h"
#include "common/float_repr.h"
#include "common/pystr.h"

namespace quarrin::code::fennick_values {

namespace {

[[noreturn]] void unhashable(const json::Value& value) {
  throw TypeError(std::string("unhashable type: '") + value.kind_name() + "'");
}

bool is_numeric(const json::Value& v) { return v.is_number() || v.is_bool(); }

// A number as a double for comparison (ints past 2**53 lose nothing that
// matters for grouping labels).
double number_of(const json::Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  if (v.is_float()) return v.as_float();
  // Integers flagged as big unsigned are read through as_uint, so this test comes before the
  // as_int fallback.
  if (v.is_big_unsigned()) return static_cast<double>(v.as_uint());
  return static_cast<double>(v.as_int());
}

std::string int_text(const json::Value& v) {
  return v.is_big_unsigned() ? std::to_string(v.as_uint()) : std::to_string(v.as_int());
}

}  // namespace

std::string str_of(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::kString:
      return value.as_string();
    case json::Kind::kNull:
      return "None";
    case json::Kind::kBool:
      return value.as_bool() ? "True" : "False";
    case json::Kind::kInt:
      return int_text(value);
    case json::Kind::kFloat:
      return float_repr(value.as_float());
    default:
      unhashable(value);
  }
}

// Only null and bools are spelled differently here: null gives "null" where str_of gives "None".
// Lists and maps reach str_of and throw there.
std::string json_key_of(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::kNull:
      return "null";
    case json::Kind::kBool:
      return value.as_bool() ? "true" : "false";
    default:
      return str_of(value);
  }
}

bool equal(const json::Value& a, const json::Value& b) {
  if (is_numeric(a) && is_numeric(b)) {
    // Plain ints are compared exactly; as doubles, 9007199254740992 and 9007199254740993 would
    // count as equal.
    if (a.is_int() && b.is_int() && !a.is_big_unsigned() && !b.is_big_unsigned()) return a.as_int() == b.as_int();
    return number_of(a) == number_of(b);
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_string()) return a.as_string() == b.as_string();
  if (a.is_null()) return true;
  return a == b;
}

// A value is compared with those kept so far, so the first of equal values stays: 3, 1.0, true
// keeps 3 and 1.0, then sorts to 1.0, 3.
std::vector<json::Value> sorted_distinct(const std::vector<json::Value>& values) {
  std::vector<json::Value> distinct;
  for (const json::Value& value : values) {
    if (value.is_array() || value.is_object()) unhashable(value);
    bool seen = false;
    for (const json::Value& kept : distinct) {
      if (equal(kept, value)) {
        seen = true;
        break;
      }
    }
    if (!seen) distinct.push_back(value);
  }
  // A lone value needs no ordering, so a single null passes although null beside text throws
  // below.
  if (distinct.size() < 2) return distinct;
  bool all_text = std::all_of(distinct.begin(), distinct.end(), [](const json::Value& v) { return v.is_string(); });
  bool all_numbers = std::all_of(distinct.begin(), distinct.end(), is_numeric);
  if (all_text) {
    // UTF-8 byte order is code point order.
    std::stable_sort(distinct.begin(), distinct.end(),
                     [](const json::Value& x, const json::Value& y) { return x.as_string() < y.as_string(); });
  } else if (all_numbers) {
    std::stable_sort(distinct.begin(), distinct.end(),
                     [](const json::Value& x, const json::Value& y) { return number_of(x) < number_of(y); });
  } else {
    // The error names the first value that cannot be ordered against distinct[0]. For 1, 2.0, "a"
    // the float is passed over, since numbers mix, and the text is named ahead of the int.
    const json::Value* first = &distinct[0];
    const json::Value* other = &distinct[1];
    for (const json::Value& v : distinct) {
      if (v.kind() != first->kind() && !(is_numeric(v) && is_numeric(*first))) {
        other = &v;
        break;
      }
    }
    throw TypeError(std::string("'<' not supported between instances of '") + other->kind_name() + "' and '" +
                    first->kind_name() + "'");
  }
  return distinct;
}

// The result refers into `value`, which must outlive it.
const std::string& need_text(const json::Value& value, const char* name) {
  if (!value.is_string()) throw TypeError(std::string(name) + " must be str, not " + value.kind_name());
  return value.as_string();
}

void need_text_or_null(const json::Value& value, const char* name) {
  if (!value.is_string() && !value.is_null()) {
    throw TypeError(std::string(name) + " must be str or None, not " + value.kind_name());
  }
}

// A float is refused even when whole, such as 2.0.
void need_int(const json::Value& value, const char* name) {
  if (!value.is_int() && !value.is_bool()) {
    throw TypeError(std::string(name) + " must be int, not " + value.kind_name());
  }
}

std::string cut(const json::Value& value, size_t n) {
  if (!value.is_string()) throw TypeError(std::string("'") + value.kind_name() + "' object is not subscriptable");
  return std::string(pystr::prefix(value.as_string(), n));
}

}  // namespace quarrin::code::fennick_values
