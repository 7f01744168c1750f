// The memory rankers' similarity: the embedding module's cosine_similarity
// (dot product over the common positions divided by the product of the two
// norms, not clamped, 0.0 when either norm is 0), computed for one query and
// many stored vectors at once.
//
// Each dot product is the same sequential double sum from position 0 that
// cosine_similarity computes, so every result is equal to it bit for bit;
// several vectors run side by side, never one vector split into parts.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <span>

namespace quarrin::vesker {

// A stored vector: its 32-bit elements and its norm, computed once.
struct VectorRef {
  const float* data = nullptr;
  size_t size = 0;
  double norm = 0.0;
};

// out[i] = cosine_similarity(query, docs[i]), where `query_norm` is the
// query's norm.
// REQUIRES: out has docs.size() elements.
void cosine_many(std::span<const float> query, double query_norm, std::span<const VectorRef> docs, double* out);

}  // namespace quarrin::vesker
