// Delta update: one file of an agent brought up to date by chunk hash. The
// file is chunked again, its hash ids compared with those of the stored
// context, and the whole new chunk list stored through the builder (which
// embeds only hash ids without a stored vector). The vectors of removed
// hash ids go afterwards, except those another context of the agent still
// carries, so a failed store leaves the old context with its vectors and a
// chunk shared with another file keeps its vector.
#pragma once

#include <string_view>

#include "code/tamsel/tamsel.h"
#include "common/json_value.h"

namespace quarrin::code {

// {"status": "delta_applied", "file_path" (normalised), "chunks_added",
// "chunks_removed", "chunks_unchanged" (distinct hash ids), "total_chunks"},
// or an error: "File not found: <normalised path>" (before the contexts are
// loaded), "Chunking failed: <message>" (a folder, anything that is not a
// regular file, a read or chunking failure; nothing written).
// Throws what the store, the builder and the vector store throw, and
// ChunkingAbort.
json::Value delta_update(const Tamsel& t, std::string_view agent_id, std::string_view file_path);

}  // namespace quarrin::code
