// The import-cycle check of an agent's whole index, read from the store
// alone: a module graph keyed by the stored paths' file stems, with an edge
// to the first dotted part of each import (relative imports lead to ""),
// walked depth first with one visited set shared by every walk. The cycles
// reported are those this one traversal meets, in its order.
//
// The walk keeps its own stack, so a chain of imports of any length is
// walked without deepening the C++ call stack.
//
// Errors: TypeError for stored values of the wrong kind; what the store
// throws. There is no error answer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "code/corvane/coding_context_store.h"
#include "common/json_value.h"

namespace quarrin::code {

// A graph over node numbers: edges[n] lists the targets of node n in order
// (a node without an entry list, such as a module nobody indexed, has none).
// Walks start from `roots` in order. Answers each cycle met as the path
// from the closing target to the current node, then the target again.
std::vector<std::vector<uint32_t>> find_import_cycles(const std::vector<std::vector<uint32_t>>& edges,
                                                      const std::vector<uint32_t>& roots);

// {"has_circular_deps", "cycles_found", "graph_type", "module_count"}.
json::Value circular_dependency_check(CodingContextStore& store, std::string_view agent_id);

}  // namespace quarrin::code
