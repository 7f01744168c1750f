// The single-request dialect of the embedding service: one POST of
// {"inputs": text, "options": {"wait_for_model": true}} whose answer holds the
// vector in one of a few shapes (see docs/formats/embedding_rest.md). The
// answer rule here also reads a call answer of the two-step dialect that
// carries no event id.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "common/json_value.h"

namespace quarrin::embedding {

// The request body for `text` (UTF-8), as compact JSON with non-ASCII escaped.
std::string rest_request_body(std::string_view text);

// The value of `answer` that holds the vector: the answer itself when it is
// an array whose first element is a number; its first element when that is
// an array; for an object, data[0].embedding, data[0].dense_embedding,
// embedding, dense_embedding, the first that exists. The chosen value is
// returned as it is (it need not be an array).
// Throws ValueError "Unknown embedding response format: <kind>" otherwise.
const json::Value& parse_rest_answer(const json::Value& answer);

}  // namespace quarrin::embedding
