// Keyword enrichment: search keywords for one code chunk, derived from its
// name, source text, summary and type and merged with the keywords it
// carries. Texts shorter than two characters and the noise words "self",
// "cls", "none", "true" and "false" (compared exactly) are dropped.
//
// The list keeps the order in which keywords were first derived: the chunk's
// own first, then rule by rule (name, content, summary, type), so the
// embedding text built from it, its cache key and its vector are the same
// in every process.
//
// Thread safety: pure; may run concurrently on different maps.
#pragma once

#include <string>
#include <vector>

#include "common/json_value.h"

namespace quarrin::code {

// The enriched keyword list of `chunk`, which is not changed.
// Throws TypeError when `chunk` is not a map, when "keywords" is present
// and neither a list nor a text (a text counts as its characters) or holds
// an element that is not text, and when "name", "content", "summary" or
// "type" is present and not text.
std::vector<std::string> derive_keywords(const json::Value& chunk);

// Writes derive_keywords(chunk) under "keywords" (added at the end when
// missing). On an error the map is left as it was. Throws as derive_keywords.
void enrich_keywords(json::Value& chunk);

}  // namespace quarrin::code
