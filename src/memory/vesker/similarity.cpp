#include "memory/vesker/similarity.h"

#include <algorithm>

namespace quarrin::vesker {
namespace {

constexpr size_t kLanes = 4;

double dot_one(const float* q, const float* v, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(q[i]) * static_cast<double>(v[i]);
  return sum;
}

// Four sequential sums side by side: each lane adds its products in order.
void dot_four(const float* q, const float* const* v, size_t n, double* out) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const float* v0 = v[0];
  const float* v1 = v[1];
  const float* v2 = v[2];
  const float* v3 = v[3];
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(q[i]);
    s0 += x * static_cast<double>(v0[i]);
    s1 += x * static_cast<double>(v1[i]);
    s2 += x * static_cast<double>(v2[i]);
    s3 += x * static_cast<double>(v3[i]);
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

double finish(double dot, double query_norm, double doc_norm) {
  if (doc_norm == 0.0) return 0.0;
  return dot / (query_norm * doc_norm);
}

}  // namespace

void cosine_many(std::span<const float> query, double query_norm, std::span<const VectorRef> docs, double* out) {
  if (query_norm == 0.0) {
    std::fill(out, out + docs.size(), 0.0);
    return;
  }
  const float* q = query.data();
  size_t i = 0;
  for (; i + kLanes <= docs.size(); i += kLanes) {
    const size_t n = std::min(query.size(), docs[i].size);
    bool same = true;
    for (size_t k = 1; k < kLanes; ++k) same = same && std::min(query.size(), docs[i + k].size) == n;
    if (same) {
      const float* v[kLanes] = {docs[i].data, docs[i + 1].data, docs[i + 2].data, docs[i + 3].data};
      double dots[kLanes];
      dot_four(q, v, n, dots);
      for (size_t k = 0; k < kLanes; ++k) out[i + k] = finish(dots[k], query_norm, docs[i + k].norm);
    } else {
      for (size_t k = 0; k < kLanes; ++k) {
        const VectorRef& d = docs[i + k];
        out[i + k] = finish(dot_one(q, d.data, std::min(query.size(), d.size)), query_norm, d.norm);
      }
    }
  }
  for (; i < docs.size(); ++i) {
    const VectorRef& d = docs[i];
    out[i] = finish(dot_one(q, d.data, std::min(query.size(), d.size)), query_norm, d.norm);
  }
}

}  // namespace quarrin::vesker
