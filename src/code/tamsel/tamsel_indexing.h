// Indexing one file of an agent: the caller's chunk maps, or the file's own
// chunks (auto-chunking), go to the builder, whose answer (the store's
// IngestResult) is the operation's. Only the builder's call is timed, as
// "indexing"; a call that fails or answers an error records nothing.
#pragma once

#include <string_view>

#include "code/tamsel/tamsel.h"
#include "common/json_value.h"

namespace quarrin::code {

// `chunks` null: read and chunk the file at `file_path` (as given, relative
// to the working directory). Answers the IngestResult, or an error:
// "File not found for auto-chunking: <path>" when nothing exists there,
// "Auto-chunking failed: <message>" when reading (a folder, anything that
// is not a regular file, no permission) or chunking fails.
// The caller's chunks go to the builder as given and are never changed.
// Throws what the builder and the store throw, and ChunkingAbort.
json::Value ingest_file(const Tamsel& t, std::string_view agent_id, std::string_view file_path,
                        const json::Value* chunks);

}  // namespace quarrin::code
