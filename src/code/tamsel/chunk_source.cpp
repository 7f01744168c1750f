/*
 * Reads a source file, has a ChunkSource cut the text into chunk maps and gives a summary to each
 * map that lacks one. chunk_map and chunk_maps turn chunk records into that map form, the second
 * building on the first. Nothing is caught here, so whatever the reading or the source throws
 * reaches the caller of chunk_file.
 */
#include "code/tamsel/chunk_source.h"

#include <utility>

#include "common/file_io.h"
#include "common/json_repr.h"
#include "common/record.h"

namespace quarrin::code {

ChunkingFailure::ChunkingFailure(const std::string& message) : std::runtime_error(message) {}
ChunkingFailure::~ChunkingFailure() = default;

ChunkingAbort::ChunkingAbort() : std::runtime_error("chunking interrupted") {}
ChunkingAbort::~ChunkingAbort() = default;

ChunkSource::~ChunkSource() = default;

json::Value chunk_map(const ChunkRecord& chunk) {
  json::Value out = json::Value::object();
  json::Object& o = out.as_object();
  // Room for the eight keys set here and the five that chunk_maps can add: three for a definition
  // and two for chunks with metadata.
  o.reserve(13);
  o.set(chunk_key::kHashId, json::Value(chunk.hash_id));
  o.set(chunk_key::kContent, json::Value(chunk.content));
  o.set(chunk_key::kType, json::Value(chunk.type));
  o.set(chunk_key::kName, json::Value(chunk.name));
  o.set(chunk_key::kStartLine, json::Value(chunk.start_line));
  o.set(chunk_key::kEndLine, json::Value(chunk.end_line));
  o.set(chunk_key::kLanguage, json::Value(chunk.language));
  o.set(chunk_key::kTokenCount, json::Value(chunk.token_count));
  return out;
}

json::Value chunk_maps(const PythonChunks& chunks) {
  // The imports belong to the whole file, so the list is built once. It is set on each chunk with
  // metadata without being moved from, because later chunks need it again.
  json::Value imports = json::Value::array();
  for (const std::string& name : chunks.external_imports) imports.as_array().emplace_back(name);
  json::Value out = json::Value::array();
  out.as_array().reserve(chunks.chunks.size());
  for (const PythonChunk& chunk : chunks.chunks) {
    json::Value map = chunk_map(chunk.record);
    // Refers into map, so every key must be set before map is moved into the result at the end of
    // the loop body.
    json::Object& o = map.as_object();
    if (chunk.metadata == PythonChunk::Metadata::kDefinition) {
      o.set("signature", json::Value(chunk.signature));
      json::Value parameters = json::Value::array();
      for (const ParameterRecord& p : chunk.parameters) {
        json::Value record = json::Value::object({{"name", json::Value(p.name)}});
        // An untyped parameter gets no "type" key at all, which keeps it distinct from one whose
        // type text is empty.
        if (p.has_type) record.as_object().set("type", json::Value(p.type));
        parameters.as_array().push_back(std::move(record));
      }
      o.set("parameters", std::move(parameters));
      o.set("return_type", json::Value(chunk.return_type));
    }
    if (chunk.metadata != PythonChunk::Metadata::kNone) {
      json::Value calls = json::Value::array();
      // A chunk holds positions in the file's shared call list, not the records themselves.
      for (uint32_t index : chunk.calls) {
        const CallRecord& call = chunks.calls[index];
        calls.as_array().push_back(json::Value::object({{"target", json::Value(call.target)},
                                                        {"line", json::Value(call.line)},
                                                        {"parameters_passed", json::Value(call.parameters_passed)}}));
      }
      o.set("calls", std::move(calls));
      o.set("external_imports", imports);
    }
    out.as_array().push_back(std::move(map));
  }
  return out;
}

void fill_summaries(json::Value& chunks) {
  for (json::Value& map : chunks.as_array()) {
    const json::Value* summary = record::get(map, "summary");
    // Only an absent, null or empty text summary is replaced; a value of another kind, such as a
    // number, counts as present and is kept.
    const bool missing = summary == nullptr || summary->is_null() || (summary->is_string() && summary->as_string().empty());
    if (!missing) continue;
    const json::Value* name = record::get(map, chunk_key::kName);
    // Only an absent name becomes "unnamed". A name that is present goes through json::str, so an
    // empty one leaves "Code unit: " with nothing after it.
    record::set(map, "summary", json::Value("Code unit: " + (name == nullptr ? std::string("unnamed") : json::str(*name))));
  }
}

std::string read_source_text(std::string_view path) { return files::read_regular_text(path); }

json::Value chunk_file(ChunkSource& source, std::string_view path, std::string_view language) {
  // The source gets a view of this text, so the string has to stay alive until chunk returns.
  const std::string text = read_source_text(path);
  json::Value chunks = source.chunk(text, path, language);
  fill_summaries(chunks);
  return chunks;
}

}  // namespace quarrin::code
