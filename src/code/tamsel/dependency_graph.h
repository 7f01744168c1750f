// The import and call graph of up to ten files of one agent's index, read
// from the store alone: what each file imports, which indexed files import
// it, the calls its chunks make and the calls into it from other files, its
// external packages, the functions nobody seems to call, and on request one
// further level of imports.
//
// One call reads the agent's contexts once, through the store's shared
// parse, and keeps no reference to it afterwards. Call records derived from
// a chunk's content (self.<attr>.<method>( for a function or method chunk
// that records no calls) live in an overlay of this call only: later paths
// of the same request see them, the stored parse and other readers never do.
//
// Errors: the "too many paths" answer; TypeError for a path that is not
// text and for stored values of the wrong kind; what the store throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "code/corvane/coding_context_store.h"
#include "common/json_value.h"

namespace quarrin::code {

inline constexpr size_t kMaxGraphPaths = 10;

// One requested path as the caller passed it: its text, or, for an item
// that is not text, the host's name of its type (refused when reached).
struct GraphPath {
  bool is_text = true;
  std::string value;
};

// `transitive` adds one level of imports (a depth of 2 or more).
json::Value dependency_graph(CodingContextStore& store, std::string_view agent_id,
                             const std::vector<GraphPath>& file_paths, bool transitive);

}  // namespace quarrin::code
