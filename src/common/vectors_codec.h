// Reading and writing a vector file: one JSON object mapping ids to vectors,
// byte for byte the host's json.dumps of the map (docs/formats/vectors.md).
//
// Reading takes what the host's json.loads takes. A file in the form this
// codec writes goes straight into the vector layout (StoredVector) without
// building a JSON tree, and each value keeps its text from the file, so a
// save copies it instead of formatting its numbers again. Anything else
// (other spacing, escaped names, ints, values that are not arrays of
// numbers) goes through the JSON reader and comes out the same.
//
//   ParsedVectors got = parse_vectors(text, ReadMode::kKeepAsIs);
//   got.map.insert_or_assign(id, StoredVector::from_floats(values));
//   write_vectors_file(path, got.map);
//
// Thread safety: pure functions; a VectorMap is a plain value (its vectors
// are immutable and may be shared).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/file_io.h"
#include "common/stored_vector.h"

namespace quarrin::vectors {

// Id to vector, in file order; assigning an existing id keeps its place.
using VectorMap = tsl::ordered_map<std::string, StoredVectorPtr>;

// What a member that is not an array of numbers becomes.
enum class ReadMode {
  kKeepAsIs,     // kept in the map as it stands (a raw StoredVector)
  kCountDamage,  // left out of the map and counted as damage
};

struct ParsedVectors {
  VectorMap map;
  // The document was null (read as an empty map).
  bool was_null = false;
  // kCountDamage: the ids of the members left out, in file order.
  std::vector<std::string> damaged;
};

// Parses a vector file's text (UTF-8, universal newlines already applied as
// a text-mode read gives it). `text` is kept alive by the vectors whose file
// text is reused, so pass the buffer the file was read into.
// Throws UnicodeError (not UTF-8), JsonDecodeError (not JSON, with the
// host's message), ValueError (nesting too deep),
// TypeError (a top level that is neither an object nor null).
ParsedVectors parse_vectors(std::shared_ptr<const std::string> text, ReadMode mode);
ParsedVectors parse_vectors(std::string_view text, ReadMode mode);
// The same for text that `owner` keeps alive (a file buffer, say).
ParsedVectors parse_vectors(std::string_view text, std::shared_ptr<const void> owner, ReadMode mode);

// json.dumps(map): "{}" when empty.
std::string serialize_vectors(const VectorMap& map);

// Replaces the file at `path` with serialize_vectors(map), through a
// temporary file renamed over it, without building the text in one piece.
// Throws OSError.
void write_vectors_file(std::string_view path, const VectorMap& map);

// write_vectors_file() for a store that keeps the map by the file's
// identity: answers the identity written, settled where the file system
// allows (files::write_file_atomic_settled), so a same-size file that
// another process puts in its place can never share it. Throws OSError.
files::WrittenFile write_vectors_file_settled(std::string_view path, const VectorMap& map);

}  // namespace quarrin::vectors
