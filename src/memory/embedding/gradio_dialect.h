// The two-step call dialect of the embedding service (a hosted Gradio app):
// a POST of {"data": [text]} answers {"event_id": id}; GETs of the endpoint
// URL followed by "/" and the id answer a text event stream whose data lines
// carry the vector (see docs/formats/embedding_gradio.md).
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"

namespace quarrin::embedding {

// True when `api_url` selects this dialect (it holds "gradio_api" or "/call/").
bool is_gradio_url(std::string_view api_url);

// The call request body for `text` (UTF-8): {"data": [text]}.
std::string gradio_call_body(std::string_view text);

// The result URL for an event id of a call answer: `api_url` + "/" + id.
// The id must be a string of 1..128 characters of [A-Za-z0-9_-] or a
// non-negative integer, so that it cannot reshape the URL.
// Throws ValueError otherwise.
std::string gradio_result_url(std::string_view api_url, const json::Value& event_id);

// The payload rule for the array of one data line: the array itself when its
// first element is a number; for an object first element, its first member
// among dense_embedding, embedding, vector, embeddings, data that holds a
// numeric array, else its first member in its own order that does; the
// first element itself when that is a numeric array; otherwise nothing.
// A numeric array is a non-empty array whose first element is a number.
std::optional<json::Value> parse_gradio_payload(const json::Value& payload);

struct StreamScan {
  std::optional<json::Value> vector;  // from the last data line that held one
  bool complete = false;              // an "event: complete" line was seen
};

// Reads one whole event stream. Data lines that are empty, not JSON, or not
// a non-empty array are skipped. Throws UnicodeError when the text is not
// UTF-8 and ValueError when a data line nests past the answer cap.
StreamScan scan_gradio_stream(std::string_view body);

}  // namespace quarrin::embedding
