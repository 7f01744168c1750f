/*
 * Takes one file's chunks, from the caller or made here when the caller passes none, to the
 * builder and hands its answer back. The two sources join in one pointer, so the builder's call is
 * the same for both.
 */
#include "code/tamsel/tamsel_indexing.h"

#include <string>

#include "code/skelby/language.h"
#include "code/tamsel/status_result.h"
#include "common/errors.h"
#include "common/file_io.h"

namespace quarrin::code {

json::Value ingest_file(const Tamsel& t, std::string_view agent_id, std::string_view file_path,
                        const json::Value* chunks) {
  // Needed on both paths: the chunker uses it here, and the builder takes it even with the
  // caller's chunks.
  const std::string_view language = detect_language(file_path);
  // Declared outside the branch because `chunks` may point at it until the builder returns.
  json::Value own;
  if (chunks == nullptr) {
    if (!files::exists(file_path)) {
      return status_error("File not found for auto-chunking: " + std::string(file_path));
    }
    try {
      own = chunk_file(t.chunker(), file_path, language);
    } catch (const ChunkingFailure& e) {
      return status_error(std::string("Auto-chunking failed: ") + e.what());
    } catch (const Error& e) {
      return status_error(std::string("Auto-chunking failed: ") + e.what());
    }
    chunks = &own;
  }
  const Stopwatch watch;
  json::Value result = t.builder().process_file_chunks(agent_id, file_path, *chunks, language);
  t.perf().record("indexing", watch.elapsed_ms());
  return result;
}

}  // namespace quarrin::code
