// The vector similarity of code retrieval: how close a query's embedding is
// to each stored chunk vector, equal to the last bit to what the host
// computes one chunk at a time:
//
//   dot   = sum(q[i] * c[i] for the positions both have), in doubles;
//   mag_q = sqrt(sum(x * x for x in q)), taken as 1 when it is 0; mag_c
//           the same over c (the stored vector's magnitude);
//   score = dot / (mag_q * mag_c) when that is above 0, else 0.
// Each sum is the loading host's builtin sum() (host_sum.h): plain up to
// CPython 3.11, compensated from 3.12 on; the kernels are picked once per
// call from the host profile.
//
// The engine's one kernel for this score. Vectors are worked on several at
// once, one per SIMD lane, so each sum keeps the host's order. A caller that
// scores the same vectors again and again packs them once (PackedVectors):
// their numbers then lie position by position across the lanes, so the scan
// reads memory in order and never rearranges it.
//
// Thread safety: pure functions over immutable vectors; a PackedVectors is
// immutable once built.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/stored_vector.h"

namespace quarrin::code {

// The score of each chunk vector against `query`, in order. A null pointer,
// an empty vector and a value that is no array of numbers score 0.0, as
// does every chunk when the query is empty.
std::vector<double> vec_scores(std::span<const double> query,
                               std::span<const vectors::StoredVector* const> chunks);

// The score of one chunk vector (null scores 0.0).
double vec_score(std::span<const double> query, const vectors::StoredVector* chunk);

// Chunk vectors laid out for scoring many times. The 32-bit vectors of the
// first such vector's length are copied in groups of kLanes, position by
// position across the lanes; any other vector is scored on its own. Each vector packed is
// kept alive, so sources() also tells whether a pack still holds the
// vectors a map now gives.
class PackedVectors {
 public:
  static constexpr size_t kLanes = 8;
  static constexpr size_t kBlock = 4;  // groups scanned together

  // `vectors` in order; null for a chunk without one.
  explicit PackedVectors(std::vector<vectors::StoredVectorPtr> vectors);
  PackedVectors(const PackedVectors&) = delete;
  PackedVectors& operator=(const PackedVectors&) = delete;

  size_t size() const { return sources_.size(); }
  const std::vector<vectors::StoredVectorPtr>& sources() const { return sources_; }

 private:
  friend void vec_scores(std::span<const double>, std::span<const PackedVectors* const>, std::span<double>);
  static constexpr uint32_t kPadding = UINT32_MAX;

  std::vector<vectors::StoredVectorPtr> sources_;
  size_t length_ = 0;          // of every vector in the lanes
  // Groups of kLanes vectors in blocks of kBlock groups (fewer in the last
  // block): each block position by position, each position group by group.
  std::vector<float> values_;
  std::vector<uint32_t> lane_vector_;  // the vector in each lane (kPadding for none)
  std::vector<double> lane_magnitude_;  // its magnitude
  std::vector<uint32_t> single_;       // vectors scored on their own
};

// The kernel that scores packed vectors in this process: "avx512", "avx2"
// or "plain" (the widest the processor has and QUARRIN_DISABLE_CPU_FEATURES
// leaves, see common/cpu_features.h; vectors scored unpacked use the
// "avx2" form up to AVX2). Fixed when the core loads.
std::string_view vec_kernel() noexcept;

// The scores of the vectors of each pack in turn: out holds the sum of the
// packs' sizes, each score equal to vec_score() of that vector.
void vec_scores(std::span<const double> query, std::span<const PackedVectors* const> packs, std::span<double> out);

}  // namespace quarrin::code
