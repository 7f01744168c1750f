/*
 * Looks up members of a chunk map and turns a value of the wrong kind into a TypeError. text()
 * goes through field(), which calls as_object() directly, so callers run require_map() first. The
 * returned views point into the chunk's own strings, which must outlive them.
 */
#include "code/brovak/chunk_fields.h"

#include <string>

#include "common/errors.h"
#include "common/record.h"
#include "common/unicode.h"

namespace quarrin::code::chunk_fields {

namespace {
const json::Value kNull;
}  // namespace

const json::Value& field(const json::Value& chunk, std::string_view key) {
  const json::Value* v = chunk.as_object().find(key);
  return v == nullptr ? kNull : *v;
}

std::string_view text(const json::Value& chunk, std::string_view key) {
  const json::Value& v = field(chunk, key);
  if (!record::truthy(v)) return {};
  if (!v.is_string())
    throw TypeError("chunk field '" + std::string(key) + "' must be str, not " + v.kind_name());
  return v.as_string();
}

std::vector<std::string_view> keyword_items(const json::Value& keywords) {
  std::vector<std::string_view> items;
  if (keywords.is_string()) {
    std::string_view s = keywords.as_string();
    // decode() moves i past one character, so the slice from start to i may be several bytes: "aé"
    // gives "a" and the two-byte "é".
    for (size_t i = 0; i < s.size();) {
      const size_t start = i;
      unicode::decode(s, i);
      items.push_back(s.substr(start, i - start));
    }
    return items;
  }
  // Only the kind is tested, so null or 0 throws here too; add_keywords_line() therefore asks
  // present() before it calls.
  if (!keywords.is_array())
    throw TypeError(std::string("chunk field 'keywords' must be a list of str, not ") + keywords.kind_name());
  for (const json::Value& k : keywords.as_array()) {
    if (!k.is_string())
      throw TypeError(std::string("chunk field 'keywords' must hold only str, not ") + k.kind_name());
    items.push_back(k.as_string());
  }
  return items;
}

void require_map(const json::Value& chunk, const char* what) {
  if (!chunk.is_object()) throw TypeError(std::string(what) + " must be a dict, not " + chunk.kind_name());
}

}  // namespace quarrin::code::chunk_fields
