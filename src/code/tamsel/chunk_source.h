// Chunking of a file that the code context API reads itself: the text of
// one regular file becomes the chunk maps the builder takes, each as the
// chunk record's map form with a summary filled in.
//
// Python files are cut by the host's own syntax tree, so the chunker is
// reached through ChunkSource, which the Python-facing layer implements
// (it holds the host's lock while it parses). Everything else is here.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "code/skelby/code_chunk.h"
#include "code/skelby/python_chunker.h"
#include "common/json_value.h"

namespace quarrin::code {

// A failure of the chunker that the caller answers as a failed chunking
// (the message is the failing step's own text).
class ChunkingFailure : public std::runtime_error {
 public:
  explicit ChunkingFailure(const std::string& message);
  ~ChunkingFailure() override;
};

// A failure that must not be answered: it leaves the operation as it is
// (the source keeps whatever it needs to raise it again).
class ChunkingAbort : public std::runtime_error {
 public:
  ChunkingAbort();
  ~ChunkingAbort() override;
};

class ChunkSource {
 public:
  virtual ~ChunkSource();
  // The chunk maps of `content` (valid UTF-8) by the chunker of `language`
  // ("python" cuts by the syntax tree, falling back to one whole-file chunk
  // when the text does not parse; anything else gives one whole-file
  // chunk), in the chunker's order, without summaries.
  // Throws ChunkingFailure, ChunkingAbort, or an engine error (quarrin::Error).
  virtual json::Value chunk(std::string_view content, std::string_view file_path, std::string_view language) = 0;
};

// The map form of one chunk record: its eight keys in record order.
json::Value chunk_map(const ChunkRecord& chunk);
// The map form of each chunk of a Python file: the eight keys, then
// "signature", "parameters" and "return_type" for a definition, then
// "calls" and "external_imports" for any chunk with metadata.
json::Value chunk_maps(const PythonChunks& chunks);

// Gives every map of `chunks` without a summary (absent, null or empty) the
// summary "Code unit: " and its name as text ("unnamed" without a name).
void fill_summaries(json::Value& chunks);

// The file's text for chunking: read as UTF-8 with undecodable bytes
// replaced and universal line ends. Only a regular file is read: a folder
// fails as opening it does (IsADirectoryError), anything else that is not a
// regular file (a FIFO, a device, a socket) fails with a ValueError saying
// so, before it is opened for reading.
// Throws OSError, ValueError.
std::string read_source_text(std::string_view path);

// read_source_text, the source's chunks and their summaries: the guarded
// steps of auto-chunking.
json::Value chunk_file(ChunkSource& source, std::string_view path, std::string_view language);

}  // namespace quarrin::code
