// The records of source chunking, as plain values. The host-facing record
// class (`CodeChunk` of the code package's models module) is built from
// these by the skelby binding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarrin::code {

// The languages a chunk can carry: "python" from the syntax-tree chunker,
// "text" from the text chunker, whatever the file's detected label.
inline constexpr const char* kLanguagePython = "python";
inline constexpr const char* kLanguageText = "text";

// The eight keys every chunk has, in the order a chunk is built with them.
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
