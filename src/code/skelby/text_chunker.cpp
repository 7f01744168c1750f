/*
 * Makes one chunk record of a whole file from its line count and a name cut from its path.
 */
#include "code/skelby/text_chunker.h"

#include "common/pystr.h"

namespace quarrin::code {

ChunkRecord TextChunker::chunk_file(std::string_view content, std::string_view file_path,
                                    double tokens_per_char) const {
  const auto line_count = static_cast<int64_t>(pystr::splitlines_views(content).size());
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so "a.txt" is kept whole.
  std::string name = file_path.empty() ? std::string("unknown")
                                       : std::string(file_path.substr(file_path.rfind('/') + 1));
  return create_chunk(content, "file", std::move(name), 1, line_count, kLanguageText, tokens_per_char);
}

}  // namespace quarrin::code
