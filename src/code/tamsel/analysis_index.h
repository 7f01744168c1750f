// Shared pieces of the analyses over an agent's stored file contexts: the
// names a file goes by, and first-match look-ups built once per call.
//
// Thread safety: pure functions; a FirstIndex belongs to one call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_value.h"

namespace quarrin::code::analysis {

// The module name of a path: its last component without its last
// extension, a "." among the name's leading dots starting none
// (src/pkg/utils.py gives utils, .env stays .env, a.b.py gives a.b).
std::string module_name(std::string_view path);

// The text after the last "." (the whole text when it has none).
std::string_view last_dotted_part(std::string_view name);

// The position of the first item whose key equals a given key, as a scan
// in order would find it, including the scan's failure: a key that could
// not be computed (a stored value of the wrong kind) raises its TypeError
// when the scan would have reached it before a match.
class FirstIndex {
 public:
  // Keys are added in item order, once per item.
  void add(size_t position, std::string key);
  void add_error(size_t position, std::string message);
  // -1 when no item has the key. Throws TypeError as described above.
  long find(const std::string& key) const;

 private:
  std::unordered_map<std::string, size_t> first_;
  size_t first_error_ = static_cast<size_t>(-1);
  std::string error_;
};

// First-match indexes of a contexts list, keyed by the normalised stored
// "file_path" (the empty text when absent) / by its module name.
// REQUIRES: contexts is an array.
FirstIndex index_by_normalized_path(const json::Array& contexts);
FirstIndex index_by_module_name(const json::Array& contexts);

// The stored "file_path" of a context as text (the empty text when absent).
// Throws TypeError when it is not text, or the context is not a map.
std::string_view stored_path(const json::Value& context);

// Whether a chunk's "type" is exactly "function" or "method".
// Throws TypeError when the chunk is not a map.
bool is_function_chunk(const json::Value& chunk);

// The "target" text of call `call` of chunk `chunk` of context `context`.
// REQUIRES: the record exists and its target is text or absent (the
// positions come from a CallIndex of the same parse).
std::string_view call_target(const json::Array& contexts, uint32_t context, uint32_t chunk, uint32_t call);

}  // namespace quarrin::code::analysis
