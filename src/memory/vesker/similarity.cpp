#include "memory/vesker/similarity.h"

#include <algorithm>

#include "common/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarrin::vesker {
namespace {

double dot_one(const float* q, const float* v, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(q[i]) * static_cast<double>(v[i]);
  return sum;
}

// Four sequential sums side by side: lane k ends with exactly
// dot_one(q, v[k], n).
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

#if defined(__x86_64__)
// Eight sequential sums in two registers of four doubles. Four elements of
// each vector are loaded at once and transposed, so that one register holds
// element i of four vectors; each lane still adds its products in order,
// one multiplication and one addition each (no fused multiply-add).
__attribute__((target("avx2"))) void dot_eight_avx2(const float* q, const float* const* v, size_t n,
                                                    double* out) {
  __m256d a = _mm256_setzero_pd();
  __m256d b = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 r0 = _mm_loadu_ps(v[0] + i), r1 = _mm_loadu_ps(v[1] + i);
    __m128 r2 = _mm_loadu_ps(v[2] + i), r3 = _mm_loadu_ps(v[3] + i);
    __m128 t0 = _mm_loadu_ps(v[4] + i), t1 = _mm_loadu_ps(v[5] + i);
    __m128 t2 = _mm_loadu_ps(v[6] + i), t3 = _mm_loadu_ps(v[7] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
    const __m128 low[4] = {r0, r1, r2, r3};
    const __m128 high[4] = {t0, t1, t2, t3};
    for (int j = 0; j < 4; ++j) {
      const __m256d x = _mm256_set1_pd(static_cast<double>(q[i + j]));
      a = _mm256_add_pd(a, _mm256_mul_pd(x, _mm256_cvtps_pd(low[j])));
      b = _mm256_add_pd(b, _mm256_mul_pd(x, _mm256_cvtps_pd(high[j])));
    }
  }
  double s[8];
  _mm256_storeu_pd(s, a);
  _mm256_storeu_pd(s + 4, b);
  for (; i < n; ++i) {
    const double x = static_cast<double>(q[i]);
    for (int k = 0; k < 8; ++k) s[k] += x * static_cast<double>(v[k][i]);
  }
  std::copy(s, s + 8, out);
}

// What the processor has and the switch leaves (common/cpu_features.h).
bool has_avx2() { return cpu::usable(cpu::Feature::kAvx2); }
bool has_avx512() { return cpu::usable(cpu::Feature::kAvx512f); }
#endif

constexpr size_t kBlock = 8;
// Four blocks are read side by side, each asked for this many values ahead
// of its reads: when the vectors are not in the cache, one stream alone
// spends most of its time waiting on memory.
constexpr size_t kGroup = 4;
constexpr size_t kPrefetchAhead = 512;

// The eight sums of one block over its first n elements.
void block_sums(const float* q, const float* block, size_t n, double* out) {
  double s[kBlock] = {};
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(q[i]);
    const float* row = block + i * kBlock;
    for (size_t k = 0; k < kBlock; ++k) s[k] += x * static_cast<double>(row[k]);
  }
  std::copy(s, s + kBlock, out);
}

#if defined(__x86_64__)
// Four blocks at a time with 512-bit registers: each position's eight
// values widened by one instruction; each lane still adds its products in
// order, one multiplication and one addition each.
__attribute__((target("avx512f"))) void block_sums4_512(const float* q, const float* b0, size_t stride, size_t n,
                                                        double* out) {
  __m512d acc[kGroup];
  for (__m512d& a : acc) a = _mm512_setzero_pd();
  const float* b[kGroup] = {b0, b0 + stride, b0 + 2 * stride, b0 + 3 * stride};
  for (size_t i = 0; i < n; ++i) {
    const __m512d x = _mm512_set1_pd(static_cast<double>(q[i]));
    for (size_t k = 0; k < kGroup; ++k) {
      _mm_prefetch(reinterpret_cast<const char*>(b[k] + i * kBlock + kPrefetchAhead), _MM_HINT_T0);
      const __m512d c = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(b[k] + i * kBlock));
      acc[k] = _mm512_add_pd(acc[k], _mm512_mul_pd(x, c));
    }
  }
  for (size_t k = 0; k < kGroup; ++k) _mm512_storeu_pd(out + kBlock * k, acc[k]);
}

// The same with 256-bit registers: 32 sums in eight registers.
__attribute__((target("avx2"))) void block_sums4_avx2(const float* q, const float* b0, size_t stride, size_t n,
                                                      double* out) {
  __m256d acc[2 * kGroup];
  for (__m256d& a : acc) a = _mm256_setzero_pd();
  const float* b[kGroup] = {b0, b0 + stride, b0 + 2 * stride, b0 + 3 * stride};
  for (size_t i = 0; i < n; ++i) {
    const __m256d x = _mm256_set1_pd(static_cast<double>(q[i]));
    for (size_t k = 0; k < kGroup; ++k) {
      _mm_prefetch(reinterpret_cast<const char*>(b[k] + i * kBlock + kPrefetchAhead), _MM_HINT_T0);
      const __m256 r = _mm256_loadu_ps(b[k] + i * kBlock);
      acc[2 * k] = _mm256_add_pd(acc[2 * k], _mm256_mul_pd(x, _mm256_cvtps_pd(_mm256_castps256_ps128(r))));
      acc[2 * k + 1] = _mm256_add_pd(acc[2 * k + 1], _mm256_mul_pd(x, _mm256_cvtps_pd(_mm256_extractf128_ps(r, 1))));
    }
  }
  for (size_t k = 0; k < 2 * kGroup; ++k) _mm256_storeu_pd(out + 4 * k, acc[k]);
}
#endif

double finish(double dot, double query_norm, double doc_norm) {
  if (doc_norm == 0.0) return 0.0;
  return dot / (query_norm * doc_norm);
}

// Whether docs[i .. i + lanes) all share `n` common positions with the query.
bool same_length(std::span<const VectorRef> docs, size_t i, size_t lanes, size_t query_size, size_t& n) {
  n = std::min(query_size, docs[i].size);
  for (size_t k = 1; k < lanes; ++k) {
    if (std::min(query_size, docs[i + k].size) != n) return false;
  }
  return true;
}

}  // namespace

std::string_view similarity_kernel() noexcept {
#if defined(__x86_64__)
  if (has_avx512()) return "avx512";
  if (has_avx2()) return "avx2";
#endif
  return "plain";
}

void cosine_many(std::span<const float> query, double query_norm, std::span<const VectorRef> docs, double* out) {
  if (query_norm == 0.0) {
    std::fill(out, out + docs.size(), 0.0);
    return;
  }
  const float* q = query.data();
  size_t i = 0;
  size_t n = 0;
  double dots[8];
  while (i < docs.size()) {
#if defined(__x86_64__)
    if (i + 8 <= docs.size() && has_avx2() && same_length(docs, i, 8, query.size(), n)) {
      const float* v[8];
      for (size_t k = 0; k < 8; ++k) v[k] = docs[i + k].data;
      dot_eight_avx2(q, v, n, dots);
      for (size_t k = 0; k < 8; ++k) out[i + k] = finish(dots[k], query_norm, docs[i + k].norm);
      i += 8;
      continue;
    }
#endif
    if (i + 4 <= docs.size() && same_length(docs, i, 4, query.size(), n)) {
      const float* v[4] = {docs[i].data, docs[i + 1].data, docs[i + 2].data, docs[i + 3].data};
      dot_four(q, v, n, dots);
      for (size_t k = 0; k < 4; ++k) out[i + k] = finish(dots[k], query_norm, docs[i + k].norm);
      i += 4;
      continue;
    }
    const VectorRef& d = docs[i];
    out[i] = finish(dot_one(q, d.data, std::min(query.size(), d.size)), query_norm, d.norm);
    ++i;
  }
}

VectorBlocks::VectorBlocks(std::span<const VectorRef> vectors, size_t dim)
    : count_(vectors.size()), dim_(dim) {
  const size_t blocks = (count_ + kBlock - 1) / kBlock;
  data_.assign(blocks * kBlock * dim_, 0.0f);
  norms_.reserve(count_);
  for (size_t j = 0; j < count_; ++j) {
    float* block = data_.data() + (j / kBlock) * kBlock * dim_;
    const size_t lane = j % kBlock;
    const float* v = vectors[j].data;
    for (size_t i = 0; i < dim_; ++i) block[i * kBlock + lane] = v[i];
    norms_.push_back(vectors[j].norm);
  }
}

void VectorBlocks::cosine_all(std::span<const float> query, double query_norm, double* out) const {
  if (query_norm == 0.0) {
    std::fill(out, out + count_, 0.0);
    return;
  }
  const size_t n = std::min(query.size(), dim_);
  const size_t blocks = (count_ + kBlock - 1) / kBlock;
  const size_t stride = kBlock * dim_;
  double sums[kGroup * kBlock];
  auto emit = [&](size_t block, const double* s) {
    for (size_t k = 0; k < kBlock; ++k) {
      const size_t j = block * kBlock + k;
      if (j < count_) out[j] = finish(s[k], query_norm, norms_[j]);
    }
  };
  size_t b = 0;
#if defined(__x86_64__)
  if (has_avx2()) {
    const bool wide = has_avx512();
    for (; b + kGroup <= blocks; b += kGroup) {
      if (wide) {
        block_sums4_512(query.data(), data_.data() + b * stride, stride, n, sums);
      } else {
        block_sums4_avx2(query.data(), data_.data() + b * stride, stride, n, sums);
      }
      for (size_t k = 0; k < kGroup; ++k) emit(b + k, sums + k * kBlock);
    }
  }
#endif
  for (; b < blocks; ++b) {
    block_sums(query.data(), data_.data() + b * stride, n, sums);
    emit(b, sums);
  }
}

}  // namespace quarrin::vesker
