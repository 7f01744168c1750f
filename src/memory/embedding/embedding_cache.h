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
// that fails puts the file back as it was; one cut short by a kill leaves a
// torn tail, which reading detects: the members before the tear are kept
// and the next save writes the file whole.
//
// Several processes may grow one file. A save merges: when the file is not
// the one this cache last read or wrote, its entries join the map before
// the whole file is written, so no process's save drops another's entries.
//
// Thread safety: none; the owning client guards it with its own lock, and
// holds the cache folder's process lock around save() (process_lock.h).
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
  // Empties the map; the next save writes the file whole, with the entries
  // the file gained from other writers since this cache last read or wrote
  // it (none when it is unchanged).
  void clear();
  const tsl::ordered_map<std::string, VectorPtr>& entries() const { return map_; }

  // The file's bytes: one JSON object on one line, ", " and ": " separators,
  // each number as the host's repr of the element widened to a double.
  std::string serialize() const;

  // Brings the file at `path` up to date. When the file is the one this
  // cache last read or wrote, it appends the entries added since then (or
  // writes nothing when the file holds them all), or rewrites it whole when
  // an entry it holds was replaced. Otherwise it first merges the file's
  // entries into the map (merge_file()) and then rewrites it whole through a
  // temporary file. REQUIRES: the caller holds the lock that every process
  // saving to `path` takes, so no other write is under way.
  // Throws OSError (the file as it was, also after a failed append, and the
  // next save writes whole).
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
  // save knows the file (and may append when the map mirrors it: compact
  // layout, nothing dropped, no repeated key). Taken without the process
  // lock, the read may meet another process's append in flight, which looks
  // like a torn tail: read again under the lock before repairing one.
  // Throws as parse() and OSError.
  static EmbeddingCache read(const std::string& path, ReadNote* note = nullptr);

  // The order of a merge: the file's entries in file order, each with this
  // map's vector where the map holds its key (the object callers of this
  // process were given), then the map's other entries in map order.
  void merge(const EmbeddingCache& file);

 private:
  // parse() that also says whether the map mirrors the text byte for byte
  // once written (compact layout, nothing dropped, no repeated key).
  static EmbeddingCache parse_text(std::string_view text, ReadNote& note, bool& mirrors);
  void append_member(std::string& out, const std::string& key, const PlainVector& vector) const;

  // The file's entries joined to the map (merge()) when the file at `path`
  // is one this cache does not know; a file that is not a regular file or
  // not a cache of this shape adds nothing and is replaced by the whole
  // write that follows, as before merging existed. Throws OSError.
  void merge_file(const std::string& path);
  void write_whole(const std::string& path);

  tsl::ordered_map<std::string, VectorPtr> map_;
  // The identity of the file as this cache last read or wrote it; every
  // entry that file held (all-zero ones aside) is in the map.
  std::optional<files::FileIdentity> known_;
  // How many leading entries of the map that file holds byte for byte as a
  // whole write spells them (so new ones may be appended); nullopt when
  // not so.
  std::optional<size_t> mirrored_;
};

}  // namespace quarrin::embedding
