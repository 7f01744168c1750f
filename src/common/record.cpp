/*
 * Reads members out of stored JSON maps and does the host's arithmetic, ordering and truth tests
 * on the values found. The readers with defaults go through get, which throws TypeError for a
 * non-map and gives nullptr for a missing key, so a default replaces only a missing member and
 * never a stored null. NumberSum keeps an exact int sum until the first float arrives, then
 * carries on in a float accumulator for good; plus_one is built on it.
 */
#include "common/record.h"

#include <cmath>
#include <limits>

#include "common/errors.h"
#include "common/lazy_value.h"
#include "common/pyint.h"
#include "common/pystr.h"

namespace quarrin::record {

const char* kind_name(const json::Value& value) { return value.kind_name(); }

namespace {

[[noreturn]] void not_a_map(const json::Value& value, std::string_view key) {
  throw TypeError(std::string("expected a dict to read '") + std::string(key) + "' from, not " +
                  value.kind_name());
}

}  // namespace

const json::Value* get(const json::Value& map, std::string_view key) {
  if (!map.is_object()) not_a_map(map, key);
  return map.as_object().find(key);
}

json::Value* get(json::Value& map, std::string_view key) {
  if (!map.is_object()) not_a_map(map, key);
  return map.as_object().find(key);
}

json::Value get_or(const json::Value& map, std::string_view key, const json::Value& fallback) {
  const json::Value* found = get(map, key);
  return found != nullptr ? *found : fallback;
}

// The view refers to the record's own text or to the caller's fallback, so whichever was returned
// must outlive it.
std::string_view text_or(const json::Value& map, std::string_view key, std::string_view fallback) {
  const json::Value* found = get(map, key);
  if (found == nullptr) return fallback;
  if (!found->is_string()) {
    throw TypeError(std::string(key) + " must be a str, not " + found->kind_name());
  }
  return found->as_string();
}

const json::Value& list_or_empty(const json::Value& map, std::string_view key) {
  // The result is a reference, so the empty list needs storage that outlives the call; a local one
  // would dangle.
  static constinit LazyValue<const json::Value> empty;  // never destroyed: used until exit
  const json::Value* found = get(map, key);
  if (found == nullptr) return empty.get([] { return json::Value(json::Array()); });
  if (!found->is_array()) {
    throw TypeError(std::string(key) + " must be a list, not " + found->kind_name());
  }
  return *found;
}

int64_t length_or_zero(const json::Value& map, std::string_view key) {
  const json::Value* found = get(map, key);
  if (found == nullptr) return 0;
  if (found->is_array() || found->is_object()) return static_cast<int64_t>(found->size());
  // Text counts code points, not bytes: "é" gives 1 although it takes two bytes.
  if (found->is_string()) return static_cast<int64_t>(pystr::length(found->as_string()));
  throw TypeError(std::string("object of type '") + found->kind_name() + "' has no len()");
}

void set(json::Value& map, std::string_view key, json::Value value) {
  map.as_object().set(key, std::move(value));
}

json::Value new_map() { return json::Value::object(); }
json::Value new_list() { return json::Value::array(); }

bool is_number(const json::Value& value) { return value.is_number() || value.is_bool(); }

namespace {

bool fits_long(const json::Value& v) { return v.is_int() && !v.is_big_int() && !v.is_big_unsigned(); }

}  // namespace

void NumberSum::add_int(int64_t value) { add_int_value(json::Value(value)); }

void NumberSum::add_int_value(const json::Value& value) {
  if (is_float_) {
    if (fits_long(value)) {
      float_.add_int(value.as_int());
    } else {
      float_.add_wide_int(value.as_float());  // OverflowError past the largest double
    }
    return;
  }
  int_ = pyint::add(int_, value);
  // Once false this stays false, even if a later negative value brings the sum back into range.
  in_long_ = in_long_ && fits_long(value) && fits_long(int_);
}

void NumberSum::add(const json::Value& value) {
  if (value.is_bool()) {
    add_int(value.as_bool() ? 1 : 0);
  } else if (value.is_int()) {
    add_int_value(value);
  } else if (value.is_float()) {
    if (!is_float_) {
      // The int sum is frozen here and folded into the float: after 1 and 2, adding 0.5 starts
      // float_ at 3.5. in_long_ goes along because the float stage depends on whether the ints
      // stayed within a long.
      float_ = host::HostSum::at_float(int_.as_float() + value.as_float(), in_long_);
      is_float_ = true;
    } else {
      float_.add(value.as_float());
    }
  } else {
    throw TypeError(std::string("unsupported operand type(s) for +: 'int' and '") + value.kind_name() + "'");
  }
}

json::Value NumberSum::value() const {
  return is_float_ ? json::Value(float_.value()) : json::Value(int_);
}

// A null pointer gives 1 and a stored 2.5 gives 3.5, but a stored JSON null is a real value and
// throws TypeError in add.
json::Value plus_one(const json::Value* value) {
  NumberSum sum;
  if (value != nullptr) sum.add(*value);
  sum.add_int(1);
  return sum.value();
}

bool number_less(const json::Value& a, const json::Value& b) {
  if (!is_number(a) || !is_number(b)) {
    throw TypeError(std::string("'<' not supported between instances of '") + a.kind_name() + "' and '" +
                    b.kind_name() + "'");
  }
  // Bools compare as 0 and 1; an int and a float compare exactly.
  auto as_int = [](const json::Value& v) { return v.is_bool() ? json::Value(int64_t{v.as_bool()}) : v; };
  if (a.is_float() && b.is_float()) return a.as_float() < b.as_float();
  // The operands are swapped, so a < b becomes compare(b, a) > 0: for 1.5 < 2, 2 compares greater
  // than 1.5. NaN is ruled out first because it is unordered and must give false on either side.
  // Converting the int to double instead would round 2^53 + 1 to 2^53 and lose the difference.
  if (a.is_float()) return !std::isnan(a.as_float()) && pyint::compare_with_float(as_int(b), a.as_float()) > 0;
  if (b.is_float()) return !std::isnan(b.as_float()) && pyint::compare_with_float(as_int(a), b.as_float()) < 0;
  return pyint::compare(as_int(a), as_int(b)) < 0;
}

bool truthy(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::kNull:
      return false;
    case json::Kind::kBool:
      return value.as_bool();
    case json::Kind::kInt:
      return pyint::sign(value) != 0;
    case json::Kind::kFloat:
      // NaN is unequal to zero and so true; -0.0 equals zero and is false.
      return value.as_float() != 0.0;
    case json::Kind::kString:
      return !value.as_string().empty();
    case json::Kind::kArray:
    case json::Kind::kObject:
      return value.size() != 0;
  }
  return false;
}

}  // namespace quarrin::record
