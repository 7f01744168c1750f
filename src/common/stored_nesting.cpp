#include "common/stored_nesting.h"

#include <algorithm>
#include <string>

#include "common/errors.h"

namespace quarrin::stored_nesting {

namespace {

// The nesting of `value` when it is a container at level `level`, or a
// number past `cap` as soon as one is seen. Recursion stops past `cap`, so
// the stack holds at most cap + 1 small frames.
int deepest_below(const json::Value& value, int level, int cap) {
  int deepest = level;
  auto visit = [&](const json::Value& item) {
    if (!item.is_array() && !item.is_object()) return false;
    if (level + 1 > cap) {
      deepest = cap + 1;
      return true;
    }
    deepest = std::max(deepest, deepest_below(item, level + 1, cap));
    return deepest > cap;
  };
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) {
      if (visit(item)) break;
    }
  } else {
    for (const json::Member& member : value.as_object()) {
      if (visit(member.value)) break;
    }
  }
  return deepest;
}

}  // namespace

int nesting_of(const json::Value& value, int cap) {
  if (!value.is_array() && !value.is_object()) return 0;
  if (cap < 1) return cap + 1;
  return deepest_below(value, 1, cap);
}

bool storable(const json::Value& value, int levels_above) {
  const int room = kMaxStoredDepth - levels_above;
  return nesting_of(value, room) <= room;
}

void check_storable(const json::Value& value, int levels_above, std::string_view what) {
  if (storable(value, levels_above)) return;
  const int room = kMaxStoredDepth - levels_above;
  throw ValueError(std::string(what) + " is nested too deep to be stored: it sits " + std::to_string(levels_above) +
                   (levels_above == 1 ? " level" : " levels") + " into a file that may nest at most " +
                   std::to_string(kMaxStoredDepth) + " levels, which leaves it " + std::to_string(room));
}

}  // namespace quarrin::stored_nesting
