// EmbeddingCache: the embedding client's map from a text's cache key to its
// vector, in the order keys were first added, and the bytes of its file
// (see docs/formats/embedding_cache.md and embedding_cache_format.h).
//
// Only vectors that stand for a real answer belong here: the client never
// puts the zero vector of a failed call in, and reading a file drops all-zero
// and empty entries (an older file may hold them), so an outage is never
// remembered as a result.
//
// Saving costs in proportion to the entries added since the last save: when
// the file is still the one this cache last wrote or read (same identity)
// and holds exactly its leading entries, the new members are written in
// place over the closing brace. The bytes equal a whole rewrite's. A write
// cut short leaves a torn tail, which reading detects: the members before
// the tear are kept and the next save writes the file whole.
//
// Thread safety: none; the owning client guards it with its own lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tsl/ordered_map.h>

#include "common/file_io.h"
#include "memory/embedding/plain_vector.h"

namespace quarrin::embedding {

class EmbeddingCache {
 public:
  // The first 16 lowercase hex characters of the SHA-256 of `text`'s bytes.
  // Throws UnicodeEncodeError for text holding a lone surrogate.
  static std::string key_for(std::string_view text);

  // The vector stored under `key`, or null.
  VectorPtr find(const std::string& key) const;
  // Stores `vector` under `key`, replacing an entry with that key in place.
  void put(const std::string& key, VectorPtr vector);
  size_t size() const { return map_.size(); }
  // Empties the map; the next save writes the file whole.
  void clear();
  const tsl::ordered_map<std::string, VectorPtr>& entries() const { return map_; }

  // The file's bytes: one JSON object on one line, ", " and ": " separators,
  // each number as the host's repr of the element widened to a double.
  std::string serialize() const;

  // Brings the file at `path` up to date: appends the entries added since
  // the last save or read when the file is unchanged since then, else
  // rewrites it whole through a temporary file. Nothing is written when the
  // file already holds every entry.
  // Throws OSError; a failed append leaves the next save to write whole.
  void save(const std::string& path);

  // How a file read went.
  struct ReadNote {
    size_t kept = 0;         // entries loaded
    bool torn = false;       // the file ended in a write cut short
  };

  // The entries of a file's text, in file order, all-zero and empty vectors
  // left out. A text that stops inside its object (before the closing
  // brace, with only zero bytes or nothing after) is a torn write: its
  // complete leading members are kept and `note->torn` is set. Throws UnicodeError, JsonDecodeError (not JSON), TypeError (top
  // level not an object, a value not an array of numbers).
  static EmbeddingCache parse(std::string_view text, ReadNote* note = nullptr);

  // parse() of the file at `path`, remembering its identity so the next
  // save may append when the map mirrors the file (compact layout, nothing
  // dropped, no repeated key). Throws as parse() and OSError.
  static EmbeddingCache read(const std::string& path, ReadNote* note = nullptr);

 private:
  // parse() that also says whether the map mirrors the text byte for byte
  // once written (compact layout, nothing dropped, no repeated key).
  static EmbeddingCache parse_text(std::string_view text, ReadNote& note, bool& mirrors);
  void append_member(std::string& out, const std::string& key, const PlainVector& vector) const;

  // What the file at the path last saved or read holds: the first `count`
  // entries, byte for byte, while its identity is still `identity`.
  struct Saved {
    files::FileIdentity identity;
    size_t count = 0;
  };

  tsl::ordered_map<std::string, VectorPtr> map_;
  std::optional<Saved> saved_;
};

}  // namespace quarrin::embedding
