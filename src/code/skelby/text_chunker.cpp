#include "code/skelby/text_chunker.h"

#include "common/paths.h"
#include "common/pystr.h"

namespace quarrin::code {

ChunkRecord TextChunker::chunk_file(std::string_view content, std::string_view file_path,
                                    double tokens_per_char) const {
  const auto line_count = static_cast<int64_t>(pystr::splitlines_views(content).size());
  std::string name = file_path.empty() ? std::string("unknown") : paths::basename(file_path);
  return create_chunk(content, "file", std::move(name), 1, line_count, kLanguageText, tokens_per_char);
}

}  // namespace quarrin::code
