// PythonChunker: cuts a Python module, as parsed by the host, into class,
// function, method and block chunks, each with its metadata.
//
// The walk goes through definition bodies only: every class and function
// definition it reaches gets a chunk of its own lines, then its body is
// walked again (unless the body is a lone pass, docstring or bare call);
// the other statements of a level gather into block chunks, closed before
// each definition, at the end of the level, and as soon as a block spans
// 100 lines or more. Definitions inside other statements stay inside their
// statement's block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code/skelby/code_chunk.h"
#include "code/skelby/skelby.h"
#include "code/skelby/source_renderer.h"
#include "code/skelby/syntax_tree.h"

namespace quarrin::code {

// One chunk of a Python file with the metadata keys it carries.
struct PythonChunk {
  enum class Metadata : uint8_t {
    kNone,        // the text chunker's chunk: the eight fixed keys only
    kBlock,       // calls, external_imports
    kDefinition,  // signature, parameters, return_type, calls, external_imports
  };
  ChunkRecord record;
  Metadata metadata = Metadata::kNone;
  std::string signature;
  std::vector<ParameterRecord> parameters;
  std::string return_type;
  std::vector<uint32_t> calls;  // indices into PythonChunks::calls, in order
};

struct PythonChunks {
  std::vector<PythonChunk> chunks;         // never empty
  std::vector<CallRecord> calls;           // every call record, once
  std::vector<std::string> external_imports;  // the same list for every chunk
};

class PythonChunker : public Skelby {
 public:
  // Chunks `content`, which the host parsed into `tree` without a syntax
  // error. A module without statements gives the TextChunker's one chunk of
  // `content` and `file_path`. Renderings the host must make go to `host`,
  // whose errors propagate. REQUIRES: valid UTF-8; tokens_per_char finite
  // and not negative.
  PythonChunks chunk_tree(const SyntaxTree& tree, std::string_view content,
                          std::string_view file_path, double tokens_per_char,
                          SourceHost& host) const;
};

}  // namespace quarrin::code
