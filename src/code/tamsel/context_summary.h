// A compact description of one cached file of an agent at one of three
// verbosities: "brief" (one line of counts and key names), "detailed"
// (every chunk's name, type, content, summary and keywords) and, for any
// other text, "normal" (the stored code-flow skeleton and the freshness).
//
// A file that is not cached, or whose cached copy is stale, is indexed again
// first when something exists at its path; a file deleted from disk is
// summarised as cached.
//
// Errors: the two error answers ("Could not retrieve context: ",
// "Context not found in store: "); what the store and the indexing throw.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "code/corvane/coding_context_store.h"
#include "common/json_value.h"

namespace quarrin::code {

// Indexes the file at the normalised path given; its answer is not used.
using ReindexFile = std::function<void(const std::string& normalized)>;

json::Value summarize_context(CodingContextStore& store, std::string_view agent_id, std::string_view file_path,
                              std::string_view verbosity, const ReindexFile& reindex);

// The brief form's line for a context's chunks, e.g.
// "a.py (python): 3 chunks — 1 classs, 2 functions. Key: A, f, g".
// Throws TypeError for a chunk type that cannot be counted or a key name
// that is not text.
std::string summary_line(std::string_view file_name, const json::Value& language, const json::Array& chunks);

}  // namespace quarrin::code
