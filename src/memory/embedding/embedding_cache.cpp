#include "memory/embedding/embedding_cache.h"

#include <cmath>
#include <vector>

#include "common/errors.h"
#include "common/float_repr.h"
#include "common/ids.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/text_decode.h"
#include "memory/embedding/embedding_cache_format.h"
#include "memory/embedding/service_answer.h"

namespace quarrin::embedding {

std::string EmbeddingCache::key_for(std::string_view text) {
  std::string hex = ids::sha256_hex(text);
  hex.resize(cache_format::kKeyLength);
  return hex;
}

VectorPtr EmbeddingCache::find(const std::string& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

void EmbeddingCache::put(const std::string& key, VectorPtr vector) { map_.insert_or_assign(key, std::move(vector)); }

std::string EmbeddingCache::serialize() const {
  std::string out;
  out.reserve(map_.size() * 64);
  out.push_back('{');
  bool first_entry = true;
  for (const auto& [key, vector] : map_) {
    if (!first_entry) out += ", ";
    first_entry = false;
    out += json::dump_line(json::Value(key));
    out += ": [";
    bool first = true;
    for (float x : vector->data()) {
      if (!first) out += ", ";
      first = false;
      if (std::isfinite(x)) {
        append_float_repr(out, static_cast<double>(x));
      } else {  // as the host's json module writes them
        out += std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
      }
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

EmbeddingCache EmbeddingCache::parse(std::string_view text) {
  files::check_utf8(text);
  json::Value doc = json::parse(text);
  if (!doc.is_object())
    throw TypeError(std::string("the cache file holds a JSON ") + json_kind(doc) + ", not an object");
  EmbeddingCache cache;
  std::vector<double> values;
  for (const auto& [key, value] : doc.as_object()) {
    if (!value.is_array())
      throw TypeError("cache entry " + key + " is a JSON " + json_kind(value) + ", not an array");
    values.clear();
    for (const json::Value& x : value.as_array()) {
      if (!x.is_number()) throw TypeError("cache entry " + key + " holds a JSON " + json_kind(x) + ", not a number");
      values.push_back(x.as_float());
    }
    PlainVector vector = PlainVector::from_doubles(values);
    if (vector.all_zero()) continue;  // a failed call's stand-in, never a result
    cache.map_.insert_or_assign(key, share(std::move(vector)));
  }
  return cache;
}

}  // namespace quarrin::embedding
