/*
 * Builds chunk records from source text and picks the chunker for a language label. create_chunk
 * hashes the text as given, then has numbered_content write the numbered line form, and counts
 * tokens on that form.
 */
#include "code/skelby/skelby.h"

#include <charconv>
#include <cmath>

#include "code/skelby/language.h"
#include "code/skelby/python_chunker.h"
#include "code/skelby/text_chunker.h"
#include "common/ids.h"
#include "common/pystr.h"

namespace quarrin::code {

Skelby::~Skelby() = default;

std::unique_ptr<Skelby> Skelby::get_chunker(std::string_view language) {
  if (language == kPythonLabel) return std::make_unique<PythonChunker>();
  return std::make_unique<TextChunker>();
}

std::string numbered_content(std::string_view content, int64_t start_line) {
  std::vector<std::string_view> lines = pystr::splitlines_views(content);
  std::string out;
  size_t total = 0;
  // 16 bytes cover the separator, "line:", the space and a nine-digit number; a longer number only
  // costs a reallocation.
  for (std::string_view line : lines) total += line.size() + 16;
  out.reserve(total);
  // A signed 64-bit number takes at most 20 characters, so to_chars cannot run out of room and its
  // error code can be ignored.
  char digits[24];
  int64_t number = start_line;
  for (size_t i = 0; i < lines.size(); ++i, ++number) {
    if (i > 0) out.push_back(' ');
    out.append("line:");
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    (void)ec;
    out.append(digits, end);
    out.push_back(' ');
    out.append(lines[i]);
  }
  return out;
}

ChunkRecord Skelby::create_chunk(std::string_view content, std::string chunk_type,
                                 std::string name, int64_t start_line, int64_t end_line,
                                 std::string language, double tokens_per_char) {
  ChunkRecord chunk;
  // Hashed before numbering, so the same code keeps its hash when it moves to other lines.
  chunk.hash_id = ids::hash_id(content);
  chunk.content = numbered_content(content, start_line);
  chunk.type = std::move(chunk_type);
  chunk.name = std::move(name);
  chunk.start_line = start_line;
  chunk.end_line = end_line;
  chunk.language = std::move(language);
  chunk.token_count = static_cast<int64_t>(
      std::trunc(static_cast<double>(pystr::length(chunk.content)) * tokens_per_char));
  return chunk;
}

}  // namespace quarrin::code
