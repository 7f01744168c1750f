// zlib streams byte for byte as the host's zlib module makes and reads them.
//
// Thread safety: every function is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarrin::codec {

// zlib's Z_DEFAULT_COMPRESSION, without pulling zlib.h into every caller.
inline constexpr int kDefaultCompression = -1;

// zlib.compress(data, level): a zlib stream (window 15, memory level 8,
// default strategy), the same bytes as the host's module for the same level.
// Throws ValueError("Bad compression level") unless -1 <= level <= 9.
std::string zlib_compress(std::string_view data, int level = kDefaultCompression);

// zlib.decompress(data): the data of the first zlib stream in `data`, of any
// size; bytes after the end of the stream are ignored, as the host does.
// Throws ValueError with the host's zlib.error text on a bad stream, e.g.
// "Error -3 while decompressing data: incorrect header check" or
// "Error -5 while decompressing data: incomplete or truncated stream".
std::string zlib_decompress(std::string_view data);

}  // namespace quarrin::codec
