// Usage analysis of one indexed file, read from the store alone: the
// functions and methods it defines, which of them the agent's other files
// reach through the file's module name, which look unused, and which
// parameters a function never mentions in its body.
//
// Errors: the "File not indexed" answer; TypeError for stored values of the
// wrong kind; what the store throws.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "code/corvane/coding_context_store.h"
#include "common/json_value.h"

namespace quarrin::code {

struct UsageAnalysis {
  json::Value error;              // the error answer, or null on success
  json::Value functions_defined;  // FunctionEntry maps
  json::Value functions_used_externally;
  std::vector<size_t> unused;     // positions in functions_defined
  json::Value parameters_unused;

  // The answer map; "functions_unused" holds copies of the unused entries
  // (the binding hands the host the very same objects instead).
  json::Value to_json() const;
};

UsageAnalysis usage_analysis(CodingContextStore& store, std::string_view agent_id, std::string_view file_path);

// The text of a function chunk's lower-cased content that its parameters
// are looked for in: from the marker of the chunk's second line to the end;
// empty when only the first line's marker is there; all of it when the
// first line's marker is missing. `start_line` null or not an int counts as
// a missing marker.
std::string_view function_body(std::string_view lowered_content, const json::Value& start_line);

// Whether `word` occurs in `text` with a word boundary on each side (word
// characters: Unicode letters and digits and "_").
bool contains_word(std::string_view text, std::string_view word);

}  // namespace quarrin::code
