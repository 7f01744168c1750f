// The bytes of an agent's "vectors.json": a JSON object from memory id to a
// list of numbers, written as the host's json.dumps writes it (one line,
// ", " and ": ", non-ASCII as lowercase \uXXXX escapes, numbers as repr, no
// final newline), read strictly: anything that is not such an object is
// damage.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "memory/vesker/vector_map.h"

namespace quarrin::vesker {

// The map held by `bytes`, keys in file order (a repeated key keeps its last
// list at its first place).
// Throws UnicodeError (not UTF-8), JsonDecodeError (not JSON) or ValueError
// (not an object of lists of numbers); each is damage of the file.
VectorMap parse_vectors_file(std::string_view bytes);

// The stored vector of a list of numbers (ints and floats, not bools): its
// 32-bit values, and the list as read when it differs from them.
// Throws ValueError naming `id` when an item is not a number.
StoredVector stored_of_list(const json::Array& list, std::string_view id = {});

// The file text of `map`, in its order.
// Throws UnicodeError for a key that is not valid UTF-8.
std::string vectors_file_text(const VectorMap& map);

}  // namespace quarrin::vesker
