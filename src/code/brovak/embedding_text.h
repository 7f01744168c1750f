// The embedding text of a code chunk: the one text the builder sends to the
// embedding service in place of the chunk's source, one item per line: type
// and name, a "Method ... of class ..." line for a dotted name, the summary,
// the first 600 characters of the content, decorators, HTTP methods,
// database tables and exceptions found in the content, up to five question
// hints, the keywords and the line range.
//
// Distinct tables and exceptions, and the tables' question pairs, come in
// order of first appearance in the content.
//
// Thread safety: pure; may run concurrently on different maps.
#pragma once

#include <string>
#include <vector>

#include "common/json_value.h"

namespace quarrin::code {

// Up to five questions a developer might ask about the chunk, in rule order.
// Throws TypeError when `chunk` is not a map, when "content" or "summary" is
// present and not text, and when a class, function or method chunk's "name"
// is not text.
std::vector<std::string> generate_qa_hints(const json::Value& chunk);

// The embedding text; "" when no line applies. A present "type",
// "start_line" or "end_line" that is not what it should be is written as the
// host's str() of it; a missing or not present line number beside a present
// one is written 0.
// Throws TypeError as generate_qa_hints, and when "name" is not text while
// a header is written, or "keywords" is present and neither a list of texts
// nor a text (which counts as its characters).
std::string prepare_embedding_text(const json::Value& chunk);

}  // namespace quarrin::code
