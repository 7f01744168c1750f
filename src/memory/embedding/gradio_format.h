// Constants of the embedding service's two-step call dialect (a POST that
// answers an event id, then GETs of an event stream). The wire format is
// described in docs/formats/embedding_gradio.md.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace quarrin::embedding::gradio_format {

// An endpoint URL holding either marker speaks this dialect.
inline constexpr std::string_view kUrlMarker = "gradio_api";
inline constexpr std::string_view kCallMarker = "/call/";
// Path of the default endpoint.
inline constexpr std::string_view kDefaultPath = "/gradio_api/call/embed_dense";

// Call request {"data": [text]}; call answer {"event_id": id}.
inline constexpr std::string_view kDataKey = "data";
inline constexpr std::string_view kEventIdKey = "event_id";

// Event stream lines.
inline constexpr std::string_view kEventPrefix = "event:";
inline constexpr std::string_view kDataPrefix = "data:";
inline constexpr std::string_view kCompleteEvent = "complete";

// Members tried, in this order, in an object payload.
inline constexpr std::array<std::string_view, 5> kVectorKeys = {"dense_embedding", "embedding", "vector",
                                                                 "embeddings", "data"};

// Polling: at most kMaxAttempts result requests, kPollPause after each one
// that ended without a vector and without a complete event.
inline constexpr int kMaxAttempts = 30;
inline constexpr std::chrono::milliseconds kPollPause{100};

// An event id goes into the result URL only when it is 1..kMaxEventIdLength
// characters of [A-Za-z0-9_-], or a non-negative integer.
inline constexpr size_t kMaxEventIdLength = 128;

}  // namespace quarrin::embedding::gradio_format
