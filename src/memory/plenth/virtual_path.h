// Taking a virtual path of the memory folder view apart. Nothing here ever
// becomes a file-system path: segments are only compared with record
// fields and handed to the storage as filter values or record fields.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarrin::plenth {

struct VirtualPath {
  // The path without its leading and trailing "/", split at every "/": the
  // empty path gives one empty segment, "a//b" three.
  std::vector<std::string_view> segments;
  // The first segment lower-cased.
  std::string folder_word;

  size_t size() const { return segments.size(); }
  // The second segment, as given. REQUIRES: size() >= 2.
  std::string_view sub_folder() const { return segments[1]; }
};

// REQUIRES: `path` outlives the answer (the segments view it).
VirtualPath parse_virtual_path(std::string_view path);

// The id part of a file name: the text after its last "_" (all of it when
// it has none), cut before its first ".".
std::string_view id_part(std::string_view file_name);

// Whether writing `path` adds a memory (its folder word is "context" and it
// has a sub-folder), so a caller can make the vector store ready first.
bool writes_memory(std::string_view path);

}  // namespace quarrin::plenth
