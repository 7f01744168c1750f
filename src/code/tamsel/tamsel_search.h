// Code search through the API: the retrieval's answer, timed as "search",
// with two optional views of its hits: a call chain (one line per hit and
// one per call made inside it) and the hits grouped by semantic purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/quenlo/quenlo.h"
#include "code/tamsel/tamsel.h"
#include "common/json_value.h"

namespace quarrin::code {

// The group keys, in answer order; a hit that matches no purpose goes to
// the last.
inline constexpr std::string_view kPurposeGroups[] = {"storage_operations", "search_operations",
                                                      "encoding_operations", "llm_interactions", "other"};
inline constexpr std::string_view kGroupBySemanticPurpose = "semantic_purpose";

struct SearchAnswer {
  CodeSearchResult result;
  std::optional<std::vector<std::string>> call_chain;  // when asked for
  std::optional<std::vector<size_t>> groups;           // per hit, an index into kPurposeGroups
};

// The retrieval's search (timed), then the views asked for: the call chain
// when `trace_calls`, the groups when `group_by` is exactly
// "semantic_purpose". Throws what the retrieval throws; TypeError when a
// hit's content or summary is present and not text (the search has then
// been timed already).
SearchAnswer search_codebase(const Tamsel& t, std::string_view agent_id, std::string_view query, int64_t top_k,
                             const std::optional<std::vector<std::string>>& file_paths, bool trace_calls,
                             const std::optional<std::string>& group_by);

// The call-chain lines of the hits: "<last path part>:<name> [line <n>]",
// then "  → <target> [line <n>]" for each call of the chunk; a missing
// name is "unknown", a missing start line 0, a missing target or line and
// any null "None".
std::vector<std::string> call_chain(const std::vector<ScoredChunk>& hits);

// The purpose group of one chunk: the first purpose one of whose keywords
// occurs in the lower-cased "<content> <summary>", else "other".
// Throws TypeError for a content or summary that is present and not text.
size_t purpose_group(const json::Value& chunk);

}  // namespace quarrin::code
