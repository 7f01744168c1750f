// EmbeddingCache: the embedding client's map from a text's cache key to its
// vector, in the order keys were first added, and the bytes of its file
// (see docs/formats/embedding_cache.md and embedding_cache_format.h).
//
// Only vectors that stand for a real answer belong here: the client never
// puts the zero vector of a failed call in, and reading a file drops all-zero
// and empty entries (an older file may hold them), so an outage is never
// remembered as a result.
//
// Thread safety: none; the owning client guards it with its own lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tsl/ordered_map.h>

#include "memory/embedding/plain_vector.h"

namespace quarrin::embedding {

class EmbeddingCache {
 public:
  // The first 16 lowercase hex characters of the SHA-256 of `text`'s bytes.
  static std::string key_for(std::string_view text);

  // The vector stored under `key`, or null.
  VectorPtr find(const std::string& key) const;
  // Stores `vector` under `key`, replacing an entry with that key in place.
  void put(const std::string& key, VectorPtr vector);
  size_t size() const { return map_.size(); }
  void clear() { map_.clear(); }
  const tsl::ordered_map<std::string, VectorPtr>& entries() const { return map_; }

  // The file's bytes: one JSON object on one line, ", " and ": " separators,
  // each number as the host's repr of the element widened to a double.
  std::string serialize() const;

  // The entries of a file's text, in file order, all-zero and empty vectors
  // left out. Throws UnicodeError, JsonDecodeError (not JSON), TypeError
  // (top level not an object, a value not an array of numbers).
  static EmbeddingCache parse(std::string_view text);

 private:
  tsl::ordered_map<std::string, VectorPtr> map_;
};

}  // namespace quarrin::embedding
