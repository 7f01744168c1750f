// TextChunker: one whole-file chunk for any file, whatever its language.
#pragma once

#include <string>
#include <string_view>

#include "code/skelby/code_chunk.h"
#include "code/skelby/skelby.h"

namespace quarrin::code {

class TextChunker : public Skelby {
 public:
  // The one chunk of a file: type "file", language "text", lines 1 to the
  // number of lines (0 for empty content), named after the text following
  // the last "/" of file_path ("" when it ends with "/"), or "unknown" when
  // file_path is empty. Never splits a file. REQUIRES: valid UTF-8.
  ChunkRecord chunk_file(std::string_view content, std::string_view file_path,
                         double tokens_per_char) const;
};

}  // namespace quarrin::code
