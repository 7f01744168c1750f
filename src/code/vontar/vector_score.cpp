#include "code/vontar/vector_score.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarrin::code {
namespace {

using vectors::StoredVector;

typedef double V4d __attribute__((vector_size(32)));
typedef float V4f __attribute__((vector_size(16)));

constexpr size_t kLanes = 8;  // two groups of four, so two sums are in flight

// Four 32-bit values widened (by reference: a vector return would tie the
// ABI to the target).
__attribute__((always_inline)) inline void load4(const float* p, V4d& out) {
  V4f f;
  std::memcpy(&f, p, sizeof f);
  out = __builtin_convertvector(f, V4d);
}

// The dot products of `q` (length n) with eight 32-bit vectors of at least n
// values. Lane k sums q[i] * c_k[i] for i = 0, 1, ... in this order, as the
// host does for one vector.
__attribute__((target_clones("avx2", "default"))) void dot8(const double* q, size_t n,
                                                            const float* const* c, double* out) {
  V4d acc_a = {0.0, 0.0, 0.0, 0.0};
  V4d acc_b = {0.0, 0.0, 0.0, 0.0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Four values of each vector, turned so each register holds one
    // position of four vectors.
    V4d a0, a1, a2, a3, b0, b1, b2, b3;
    load4(c[0] + i, a0), load4(c[1] + i, a1), load4(c[2] + i, a2), load4(c[3] + i, a3);
    load4(c[4] + i, b0), load4(c[5] + i, b1), load4(c[6] + i, b2), load4(c[7] + i, b3);
    const V4d at0 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6), at1 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7);
    const V4d at2 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6), at3 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
    const V4d bt0 = __builtin_shufflevector(b0, b1, 0, 4, 2, 6), bt1 = __builtin_shufflevector(b0, b1, 1, 5, 3, 7);
    const V4d bt2 = __builtin_shufflevector(b2, b3, 0, 4, 2, 6), bt3 = __builtin_shufflevector(b2, b3, 1, 5, 3, 7);
    const V4d q0 = {q[i], q[i], q[i], q[i]};
    const V4d q1 = {q[i + 1], q[i + 1], q[i + 1], q[i + 1]};
    const V4d q2 = {q[i + 2], q[i + 2], q[i + 2], q[i + 2]};
    const V4d q3 = {q[i + 3], q[i + 3], q[i + 3], q[i + 3]};
    acc_a += q0 * __builtin_shufflevector(at0, at2, 0, 1, 4, 5);
    acc_b += q0 * __builtin_shufflevector(bt0, bt2, 0, 1, 4, 5);
    acc_a += q1 * __builtin_shufflevector(at1, at3, 0, 1, 4, 5);
    acc_b += q1 * __builtin_shufflevector(bt1, bt3, 0, 1, 4, 5);
    acc_a += q2 * __builtin_shufflevector(at0, at2, 2, 3, 6, 7);
    acc_b += q2 * __builtin_shufflevector(bt0, bt2, 2, 3, 6, 7);
    acc_a += q3 * __builtin_shufflevector(at1, at3, 2, 3, 6, 7);
    acc_b += q3 * __builtin_shufflevector(bt1, bt3, 2, 3, 6, 7);
  }
  double sums[kLanes];
  for (size_t k = 0; k < 4; ++k) {
    sums[k] = acc_a[k];
    sums[k + 4] = acc_b[k];
  }
  for (; i < n; ++i) {
    for (size_t k = 0; k < kLanes; ++k) sums[k] += q[i] * static_cast<double>(c[k][i]);
  }
  for (size_t k = 0; k < kLanes; ++k) out[k] = sums[k];
}

double dot_one(std::span<const double> q, const StoredVector& c) {
  const size_t n = std::min(q.size(), c.size());
  double sum = 0.0;
  if (c.layout() == StoredVector::Layout::kFloat32) {
    const float* v = c.floats().data();
    for (size_t i = 0; i < n; ++i) sum += q[i] * static_cast<double>(v[i]);
  } else {
    const double* v = c.doubles().data();
    for (size_t i = 0; i < n; ++i) sum += q[i] * v[i];
  }
  return sum;
}

inline double finish(double dot, double mag_q, const StoredVector& c) {
  const double mag_c = c.magnitude() == 0.0 ? 1.0 : c.magnitude();
  const double cosine = dot / (mag_q * mag_c);
  return cosine > 0.0 ? cosine : 0.0;
}

inline bool scores(const StoredVector* c) { return c != nullptr && c->is_numeric() && c->size() != 0; }

double query_magnitude(std::span<const double> query) {
  double sum = 0.0;
  for (double x : query) sum += x * x;
  const double mag = std::sqrt(sum);
  return mag == 0.0 ? 1.0 : mag;
}

}  // namespace

std::vector<double> vec_scores(std::span<const double> query, std::span<const StoredVector* const> chunks) {
  std::vector<double> out(chunks.size(), 0.0);
  if (query.empty()) return out;
  const double mag_q = query_magnitude(query);
  const size_t n = query.size();
  // 32-bit vectors at least as long as the query go through the lanes,
  // eight at a time; the rest one by one.
  size_t batch[kLanes];
  const float* rows[kLanes];
  double dots[kLanes];
  size_t filled = 0;
  for (size_t j = 0; j < chunks.size(); ++j) {
    const StoredVector* c = chunks[j];
    if (!scores(c)) continue;
    if (c->layout() != StoredVector::Layout::kFloat32 || c->size() < n) {
      out[j] = finish(dot_one(query, *c), mag_q, *c);
      continue;
    }
    batch[filled] = j;
    rows[filled] = c->floats().data();
    if (++filled == kLanes) {
      dot8(query.data(), n, rows, dots);
      for (size_t k = 0; k < kLanes; ++k) out[batch[k]] = finish(dots[k], mag_q, *chunks[batch[k]]);
      filled = 0;
    }
  }
  for (size_t k = 0; k < filled; ++k) out[batch[k]] = finish(dot_one(query, *chunks[batch[k]]), mag_q, *chunks[batch[k]]);
  return out;
}

double vec_score(std::span<const double> query, const StoredVector* chunk) {
  if (query.empty() || !scores(chunk)) return 0.0;
  return finish(dot_one(query, *chunk), query_magnitude(query), *chunk);
}

}  // namespace quarrin::code
