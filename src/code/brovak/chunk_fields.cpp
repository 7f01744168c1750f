#include "code/brovak/chunk_fields.h"

#include <string>

#include "common/errors.h"

namespace quarrin::code::chunk_fields {

bool present(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::kNull:
      return false;
    case json::Kind::kBool:
      return value.as_bool();
    case json::Kind::kInt:
      return value.is_big_unsigned() || value.as_int() != 0;
    case json::Kind::kFloat:
      return value.as_float() != 0.0;  // NaN is true, as bool(nan) is
    case json::Kind::kString:
      return !value.as_string().empty();
    case json::Kind::kArray:
      return !value.as_array().empty();
    case json::Kind::kObject:
      return !value.as_object().empty();
  }
  return false;
}

const json::Value& field(const json::Value& chunk, std::string_view key) {
  static const json::Value kNull;
  const json::Value* v = chunk.as_object().find(key);
  return v == nullptr ? kNull : *v;
}

std::string_view text(const json::Value& chunk, std::string_view key) {
  const json::Value& v = field(chunk, key);
  if (!present(v)) return {};
  if (!v.is_string())
    throw TypeError("chunk field '" + std::string(key) + "' must be str, not " + v.kind_name());
  return v.as_string();
}

void require_map(const json::Value& chunk, const char* what) {
  if (!chunk.is_object()) throw TypeError(std::string(what) + " must be a dict, not " + chunk.kind_name());
}

}  // namespace quarrin::code::chunk_fields
