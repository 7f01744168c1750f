// Constants of the embedding service's single-request dialect (one POST whose
// answer holds the vector). The wire format is described in
// docs/formats/embedding_rest.md.
#pragma once

#include <string_view>

namespace quarrin::embedding::rest_format {

// Request {"inputs": text, "options": {"wait_for_model": true}}.
inline constexpr std::string_view kInputsKey = "inputs";
inline constexpr std::string_view kOptionsKey = "options";
inline constexpr std::string_view kWaitForModelKey = "wait_for_model";

// Answer members, tried in the order the answer rule gives.
inline constexpr std::string_view kDataKey = "data";
inline constexpr std::string_view kEmbeddingKey = "embedding";
inline constexpr std::string_view kDenseEmbeddingKey = "dense_embedding";

// Request headers.
inline constexpr std::string_view kContentType = "application/json";
inline constexpr std::string_view kBearerPrefix = "Bearer ";

// Caps on every answer body of either dialect: going over one fails the call.
inline constexpr size_t kMaxAnswerBytes = size_t{16} << 20;
inline constexpr int kMaxAnswerDepth = 64;

}  // namespace quarrin::embedding::rest_format
