// Cache invalidation at one of three scopes: one file ("file"), every stale
// file ("stale") or everything the agent cached ("all"), with the vectors of
// the dropped contexts' chunks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "code/tamsel/tamsel.h"
#include "common/json_value.h"

namespace quarrin::code {

// "file": {"status": "invalidated" or "not_found", "scope", "file_path" (as
// given), "vectors_cleaned"}; "stale": {"status", "scope", "invalidated",
// "files", "vectors_cleaned"}; "all": {"status", "scope", "invalidated",
// "vectors_cleaned"}. Errors: scope "file" without a file path, and
// "Invalid scope '<scope>'. Use 'file', 'stale', or 'all'.".
//
// "all" holds the store's lock from the load to the deletion of the vectors,
// which come after the emptied contexts and the emptied symbol index (for
// the whole store: derived data that indexing rebuilds) are written, so a
// failed write leaves every context with its vectors.
// Throws what the store and the vector store throw.
json::Value invalidate_cache(const Tamsel& t, std::string_view agent_id, const std::optional<std::string>& file_path,
                             std::string_view scope);

}  // namespace quarrin::code
