// MemoryVectorMap in memory: memory id -> stored vector, in insertion order
// (a replaced vector keeps its place, a deletion keeps the others' order).
//
// Each stored vector keeps the 32-bit values that create_vector makes (the
// very PlainVector that get_vector hands out), its norm computed once, and
// the text the file writer gives its list, so a save does not format every
// number again.
//
// Thread safety: a map is not synchronised. Maps are shared as
// std::shared_ptr<const VectorMap> and copied before a change.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tsl/ordered_map.h>

#include "common/json_value.h"
#include "memory/plain_vector.h"

namespace quarrin::vesker {

struct StoredVector {
  embedding::VectorPtr vector;
  double norm = 0.0;
  // The list as the writer writes it, e.g. "[0.5, -0.25]".
  std::shared_ptr<const std::string> text;
  // The list as it was read, when it differs from the widened 32-bit values
  // (numbers that are not 32-bit floats, or ints): a save right after the
  // read writes it as read, as the host would. Null otherwise.
  std::shared_ptr<const json::Value> as_read;

  // A stored vector of `vector`'s values.
  static StoredVector of(embedding::VectorPtr vector);
  // The same vector as a later load from the cache holds it: its list is
  // the widened 32-bit values.
  StoredVector normalised() const;
};

// Looks up a std::string key by std::string_view without a copy.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using VectorMap = tsl::ordered_map<std::string, StoredVector, StringHash, std::equal_to<>>;
using VectorMapPtr = std::shared_ptr<const VectorMap>;

// The writer's text of a list of numbers: "[" + the repr of each + "]",
// joined by ", ".
std::string list_text(const embedding::PlainVector& vector);

// The map as the cache keeps it (every entry normalised); `map` itself when
// nothing needs normalising.
VectorMapPtr normalised(const VectorMapPtr& map);

}  // namespace quarrin::vesker
