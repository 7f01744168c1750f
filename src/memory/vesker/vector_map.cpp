/*
 * Builds stored vectors whose norm and list text are computed once, and brings whole maps to the
 * form in which no entry carries an as_read list.
 */
#include "memory/vesker/vector_map.h"

#include <limits>

#include "common/float_repr.h"

namespace quarrin::vesker {

std::string list_text(const embedding::PlainVector& vector) {
  std::string out;
  const auto& data = vector.data();
  out.reserve(2 + data.size() * 22);
  out.push_back('[');
  char buf[kFloatReprMaxChars];
  bool first = true;
  for (float x : data) {
    if (!first) out.append(", ");
    first = false;
    // Widening is exact, but the text then shows the double's digits: 0.1 kept in 32 bits comes
    // out as 0.10000000149011612.
    double d = static_cast<double>(x);
    // JSON spells the non-finite values as the host's json module does.
    if (d != d) {
      out.append("NaN");
    } else if (d == std::numeric_limits<double>::infinity()) {
      out.append("Infinity");
    } else if (d == -std::numeric_limits<double>::infinity()) {
      out.append("-Infinity");
    } else {
      out.append(buf, write_float_repr(buf, d));
    }
  }
  out.push_back(']');
  return out;
}

StoredVector StoredVector::of(embedding::VectorPtr vector) {
  StoredVector s;
  s.norm = embedding::PlainVector::norm(*vector);
  s.text = std::make_shared<const std::string>(list_text(*vector));
  // Moved last, because the norm and the text are computed from *vector.
  s.vector = std::move(vector);
  return s;
}

StoredVector StoredVector::normalised() const {
  if (!as_read) return *this;
  return of(vector);
}

VectorMapPtr normalised(const VectorMapPtr& map) {
  bool needed = false;
  for (const auto& [id, stored] : *map) {
    if (stored.as_read) {
      needed = true;
      break;
    }
  }
  if (!needed) return map;
  auto out = std::make_shared<VectorMap>();
  out->reserve(map->size());
  // Inserting in iteration order keeps the order of the entries; the shared map itself is never
  // changed.
  for (const auto& [id, stored] : *map) out->insert({id, stored.normalised()});
  return out;
}

}  // namespace quarrin::vesker
