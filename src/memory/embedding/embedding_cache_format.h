// Constants of the embedding cache file. The format is described in
// docs/formats/embedding_cache.md.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarrin::embedding::cache_format {

// The file inside the cache folder. On disk: never rename.
inline constexpr std::string_view kFileName = "embedding_cache.json";

// A key is the first kKeyLength lowercase hex characters of the SHA-256 of
// the text's UTF-8 bytes. On disk: never change.
inline constexpr size_t kKeyLength = 16;

// The file is rewritten when an insert leaves the cache holding a multiple
// of this many entries.
inline constexpr size_t kWriteEvery = 100;

}  // namespace quarrin::embedding::cache_format
