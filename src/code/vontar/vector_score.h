// The vector similarity of code retrieval: how close a query's embedding is
// to each stored chunk vector, equal to the last bit to what the host
// computes one chunk at a time:
//
//   dot   = sum of q[i] * c[i] over the positions both have, summed from
//           the first position on, in doubles;
//   mag_q = sqrt(sum of q[i] * q[i]), taken as 1 when it is 0; mag_c the
//           same over c (the stored vector's magnitude);
//   score = dot / (mag_q * mag_c) when that is above 0, else 0.
//
// The engine's one kernel for this score. Vectors are worked on several at
// once, one per SIMD lane, so each sum keeps the host's order.
//
// Thread safety: pure functions over immutable vectors.
#pragma once

#include <span>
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

}  // namespace quarrin::code
