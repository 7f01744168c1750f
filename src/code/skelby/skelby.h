// Skelby: the base of the chunkers that split one source file into chunk
// records (TextChunker, PythonChunker), and the chunk building they share.
//
// Chunkers hold no state: any number of threads may use one at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "code/skelby/code_chunk.h"

namespace quarrin::code {

class Skelby {
 public:
  Skelby() = default;
  virtual ~Skelby();

  // A new chunker for a language label: a PythonChunker when the label is
  // exactly "python", a TextChunker for anything else ("Python" included).
  static std::unique_ptr<Skelby> get_chunker(std::string_view language);

  // Builds one chunk from the source text of the chunk itself:
  // - content: its lines (split as str.splitlines() splits) numbered from
  //   start_line, each as "line:" N, a space and the line, joined by one
  //   space; no lines give "";
  // - hash_id: SHA-256 hex of the source text with whitespace runs (as
  //   str.split() sees them) collapsed to one space and the ends trimmed;
  // - token_count: int(code points of the numbered content * tokens_per_char).
  // end_line is stored as given and never compared with the line count.
  // REQUIRES: valid UTF-8; tokens_per_char finite and not negative.
  static ChunkRecord create_chunk(std::string_view content, std::string chunk_type,
                                  std::string name, int64_t start_line, int64_t end_line,
                                  std::string language, double tokens_per_char);
};

// The numbered content of `content` (see Skelby::create_chunk).
std::string numbered_content(std::string_view content, int64_t start_line);

}  // namespace quarrin::code
