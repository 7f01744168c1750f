// The records of source chunking, as plain values. The host-facing record
// class (`CodeChunk` of the code package's models module) is built from
// these by the skelby binding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarrin::code {

// The languages a chunk can carry: "python" from the syntax-tree chunker,
// "text" from the text chunker, whatever the file's detected label.
inline constexpr const char* kLanguagePython = "python";
inline constexpr const char* kLanguageText = "text";

// The eight keys every chunk has, in the order a chunk is built with them:
// the host's CodeChunk fields and the keys of the store's chunk maps.
namespace chunk_key {
inline constexpr std::string_view kHashId = "hash_id";
inline constexpr std::string_view kContent = "content";
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kStartLine = "start_line";
inline constexpr std::string_view kEndLine = "end_line";
inline constexpr std::string_view kLanguage = "language";
inline constexpr std::string_view kTokenCount = "token_count";
inline constexpr std::string_view kAll[] = {kHashId,    kContent, kType,     kName,
                                            kStartLine, kEndLine, kLanguage, kTokenCount};
}  // namespace chunk_key

struct ChunkRecord {
  std::string hash_id;   // 64 lowercase hex digits
  std::string content;   // the numbered content: "line:N text line:N+1 text ..."
  std::string type;      // "file", "class", "function", "method", or a block type
  std::string name;
  int64_t start_line = 0;
  int64_t end_line = 0;
  std::string language;  // "python" or "text"
  int64_t token_count = 0;
};

// One positional-or-keyword parameter of a function: its name and, when
// annotated and the annotation renders, the annotation's text.
struct ParameterRecord {
  std::string name;
  bool has_type = false;
  std::string type;
};

// One call found below a node: callee as source text, first line, and the
// arguments as source text joined by ", " (named keywords as name=value).
struct CallRecord {
  std::string target;
  int64_t line = 0;
  std::string parameters_passed;
};

}  // namespace quarrin::code
