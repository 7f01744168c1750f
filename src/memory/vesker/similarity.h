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
#include <string_view>
#include <vector>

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

// The kernel that scores laid-out vectors in this process: "avx512", "avx2"
// or "plain" (the widest the processor has and QUARRIN_DISABLE_CPU_FEATURES
// leaves, see common/cpu_features.h; cosine_many's lanes use "avx2" up to
// AVX2). Fixed when the core loads.
std::string_view similarity_kernel() noexcept;

// Vectors of one length kept eight by eight, interleaved: element i of
// vector 8b + k is at data[(b * dim + i) * 8 + k], so that one load brings
// element i of eight vectors and their eight sums run side by side.
//
// Thread safety: immutable after construction.
class VectorBlocks {
 public:
  // REQUIRES: every vector has `dim` elements.
  VectorBlocks(std::span<const VectorRef> vectors, size_t dim);
  VectorBlocks(const VectorBlocks&) = delete;
  VectorBlocks& operator=(const VectorBlocks&) = delete;

  size_t size() const { return count_; }
  size_t dim() const { return dim_; }

  // out[j] = cosine_similarity(query, vector j) for every vector, bit for
  // bit as cosine_many gives it. REQUIRES: out has size() elements.
  void cosine_all(std::span<const float> query, double query_norm, double* out) const;

 private:
  size_t count_;
  size_t dim_;
  std::vector<float> data_;  // padded with zeros to a multiple of eight vectors
  std::vector<double> norms_;
};

}  // namespace quarrin::vesker
