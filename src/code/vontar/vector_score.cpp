#include "code/vontar/vector_score.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "common/cpu_features.h"
#include "common/host_sum.h"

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

// The host's compensated sum() (Neumaier, host_sum.h) run lane by lane.
// Neumaier's step adds the exact rounding error of f + x, found by ordering
// the two by magnitude; Knuth's TwoSum finds the same exact error without
// the comparison, so each lane runs six additions and no blend. Where the
// error is not exact (an infinity or NaN met, or f + x overflowed) both
// leave it non-finite, and so does every later step: the error is then
// never added, by either. (Vectors pass by reference, as load4's do.)
template <typename V>
__attribute__((always_inline)) inline void neumaier_lanes(V& f, V& c, const V& x) {
  const V t = f + x;
  const V x_part = t - f;
  c += (f - (t - x_part)) + (x - x_part);
  f = t;
}

// f + c in the lanes whose error is non-zero and finite; f stays elsewhere.
template <typename V>
__attribute__((always_inline)) inline void neumaier_lanes_finish(V& f, const V& c) {
  const V abs_c = c < 0.0 ? -c : c;
  f = ((c != 0.0) & (abs_c < __builtin_inf())) ? f + c : f;
}

// The dot products of `q` (length n) with eight 32-bit vectors of at least n
// values. Lane k sums q[i] * c_k[i] for i = 0, 1, ... in this order, as the
// host does for one vector: plainly, or with its compensated sum in each
// lane (kCompensated).
template <bool kCompensated>
__attribute__((always_inline)) inline void dot8_body(const double* q, size_t n, const float* const* c,
                                                     double* out) {
  V4d acc_a = {0.0, 0.0, 0.0, 0.0}, err_a = acc_a;
  V4d acc_b = acc_a, err_b = acc_a;
  const auto add = [](V4d& acc, V4d& err, const V4d& x) {
    if constexpr (kCompensated) {
      neumaier_lanes(acc, err, x);
    } else {
      (void)err;
      acc += x;
    }
  };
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
    add(acc_a, err_a, q0 * __builtin_shufflevector(at0, at2, 0, 1, 4, 5));
    add(acc_b, err_b, q0 * __builtin_shufflevector(bt0, bt2, 0, 1, 4, 5));
    add(acc_a, err_a, q1 * __builtin_shufflevector(at1, at3, 0, 1, 4, 5));
    add(acc_b, err_b, q1 * __builtin_shufflevector(bt1, bt3, 0, 1, 4, 5));
    add(acc_a, err_a, q2 * __builtin_shufflevector(at0, at2, 2, 3, 6, 7));
    add(acc_b, err_b, q2 * __builtin_shufflevector(bt0, bt2, 2, 3, 6, 7));
    add(acc_a, err_a, q3 * __builtin_shufflevector(at1, at3, 2, 3, 6, 7));
    add(acc_b, err_b, q3 * __builtin_shufflevector(bt1, bt3, 2, 3, 6, 7));
  }
  double sums[kLanes], errs[kLanes];
  for (size_t k = 0; k < 4; ++k) {
    sums[k] = acc_a[k], errs[k] = err_a[k];
    sums[k + 4] = acc_b[k], errs[k + 4] = err_b[k];
  }
  for (; i < n; ++i) {
    for (size_t k = 0; k < kLanes; ++k) {
      const double x = q[i] * static_cast<double>(c[k][i]);
      if constexpr (kCompensated) {
        host::detail::neumaier_add(sums[k], errs[k], x);
      } else {
        sums[k] += x;
      }
    }
  }
  for (size_t k = 0; k < kLanes; ++k) {
    out[k] = kCompensated ? host::detail::neumaier_result(sums[k], errs[k]) : sums[k];
  }
}

// The kernels are picked by what the processor has and the switch leaves
// (common/cpu_features.h), with a plain branch, not an indirect-function
// symbol, so sanitizers can instrument them.
bool has_avx2() { return cpu::usable(cpu::Feature::kAvx2); }
bool has_avx512() { return cpu::usable(cpu::Feature::kAvx512f); }

__attribute__((target("avx2"))) void dot8_avx2(const double* q, size_t n, const float* const* c, double* out) {
  dot8_body<false>(q, n, c, out);
}

void dot8_plain(const double* q, size_t n, const float* const* c, double* out) { dot8_body<false>(q, n, c, out); }

__attribute__((target("avx2"))) void dot8_comp_avx2(const double* q, size_t n, const float* const* c,
                                                     double* out) {
  dot8_body<true>(q, n, c, out);
}

void dot8_comp_plain(const double* q, size_t n, const float* const* c, double* out) { dot8_body<true>(q, n, c, out); }

void dot8(const double* q, size_t n, const float* const* c, double* out, const host::SumRules& rules) {
  if (rules.compensated) {
    if (has_avx2()) {
      dot8_comp_avx2(q, n, c, out);
    } else {
      dot8_comp_plain(q, n, c, out);
    }
  } else if (has_avx2()) {
    dot8_avx2(q, n, c, out);
  } else {
    dot8_plain(q, n, c, out);
  }
}

double dot_one(std::span<const double> q, const StoredVector& c, const host::SumRules& rules) {
  const size_t n = std::min(q.size(), c.size());
  if (c.layout() == StoredVector::Layout::kFloat32) return host::sum_of_products(q.data(), c.floats().data(), n, rules);
  return host::sum_of_products(q.data(), c.doubles().data(), n, rules);
}

inline double finish(double dot, double mag_q, double magnitude) {
  const double mag_c = magnitude == 0.0 ? 1.0 : magnitude;
  const double cosine = dot / (mag_q * mag_c);
  return cosine > 0.0 ? cosine : 0.0;
}

inline double finish(double dot, double mag_q, const StoredVector& c) { return finish(dot, mag_q, c.magnitude()); }

typedef double V8d __attribute__((vector_size(64)));
typedef float V8f __attribute__((vector_size(32)));

// The dot products of `q` (n values) with the lanes of a block of G packed
// groups: position i of group g at base[(i * G + g) * kLanes + lane]. Each
// lane sums in the host's order, plainly or with its compensated sum
// (kCompensated). Generic vectors: the kernel of processors without AVX2.
template <size_t G, bool kCompensated>
__attribute__((always_inline)) inline void dot_block(const double* q, size_t n, const float* base, double* out) {
  constexpr size_t kWidth = G * PackedVectors::kLanes;
  V8d acc[G], err[G];
  for (size_t g = 0; g < G; ++g) acc[g] = err[g] = V8d{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (size_t i = 0; i < n; ++i) {
    const double x = q[i];
    const V8d qv = {x, x, x, x, x, x, x, x};
    const float* row = base + i * kWidth;
    __builtin_prefetch(row + 16 * kWidth);
    for (size_t g = 0; g < G; ++g) {
      V8f f;
      std::memcpy(&f, row + g * PackedVectors::kLanes, sizeof f);
      const V8d product = qv * __builtin_convertvector(f, V8d);
      if constexpr (kCompensated) {
        neumaier_lanes(acc[g], err[g], product);
      } else {
        acc[g] += product;
      }
    }
  }
  for (size_t g = 0; g < G; ++g) {
    if constexpr (kCompensated) neumaier_lanes_finish(acc[g], err[g]);
    std::memcpy(out + g * PackedVectors::kLanes, &acc[g], sizeof acc[g]);
  }
}

// How far ahead of its reads the 256-bit scan asks for rows (32 rows of a
// full block are 4 KB).
constexpr size_t kPrefetchRows = 32;

// The same with 256-bit registers, written so that every sum, every error
// and the broadcast of q[i] stay in the sixteen registers: a group is two
// registers of four lanes. Of the G groups of a row of kWidth values
// (starting at `base`), the first G are summed here: the plain form runs up
// to four groups at once (eight sums), the compensated one up to two (four
// sums and four errors, with the step's temporaries beside them).
//
// The compensated step is the host's own (host::detail::neumaier_add), lane
// by lane: the rounding error of f + x is taken from the larger of the two
// in magnitude, picked by a comparison rather than a branch. A NaN compares
// false and takes the second form, as the host's fabs() comparison does.
template <size_t kWidth, size_t G, bool kCompensated>
__attribute__((target("avx2"), always_inline)) inline void dot_groups_256(const double* q, size_t n,
                                                                           const float* base, double* out) {
  static_assert(G <= (kCompensated ? 2 : 4), "more sums than the registers hold");
  constexpr size_t kHalves = 2 * G;
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d acc[kHalves], err[kHalves];
  for (size_t h = 0; h < kHalves; ++h) acc[h] = err[h] = _mm256_setzero_pd();
  for (size_t i = 0; i < n; ++i) {
    const __m256d qv = _mm256_broadcast_sd(q + i);
    const float* row = base + i * kWidth;
    // Every cache line of a row some way ahead: a row of a full block is
    // two lines, and the processor's own prefetch alone leaves the scan
    // waiting on memory for about a quarter of its time.
    for (size_t at = 0; at < kWidth; at += 64 / sizeof(float)) __builtin_prefetch(row + kPrefetchRows * kWidth + at);
    for (size_t h = 0; h < kHalves; ++h) {
      const __m256d x = _mm256_mul_pd(qv, _mm256_cvtps_pd(_mm_loadu_ps(row + 4 * h)));
      if constexpr (kCompensated) {
        const __m256d f = acc[h];
        const __m256d t = _mm256_add_pd(f, x);
        const __m256d f_first = _mm256_cmp_pd(_mm256_andnot_pd(sign, f), _mm256_andnot_pd(sign, x), _CMP_GE_OQ);
        const __m256d big = _mm256_blendv_pd(x, f, f_first);
        const __m256d small = _mm256_blendv_pd(f, x, f_first);
        err[h] = _mm256_add_pd(err[h], _mm256_add_pd(_mm256_sub_pd(big, t), small));
        acc[h] = t;
      } else {
        acc[h] = _mm256_add_pd(acc[h], x);
      }
    }
  }
  const __m256d inf = _mm256_set1_pd(__builtin_inf());
  for (size_t h = 0; h < kHalves; ++h) {
    if constexpr (kCompensated) {
      // f + c where c is non-zero and finite (host::detail::neumaier_result).
      const __m256d use = _mm256_and_pd(_mm256_cmp_pd(err[h], _mm256_setzero_pd(), _CMP_NEQ_OQ),
                                        _mm256_cmp_pd(_mm256_andnot_pd(sign, err[h]), inf, _CMP_LT_OQ));
      acc[h] = _mm256_blendv_pd(acc[h], _mm256_add_pd(acc[h], err[h]), use);
    }
    _mm256_storeu_pd(out + 4 * h, acc[h]);
  }
}

// A block of G groups in as few passes as the registers allow: one for the
// plain form, passes of two groups for the compensated one (a block of four
// groups is 96 KB at 768 positions, so the second pass reads it from the
// cache the first one filled).
template <size_t kWidth, size_t G, bool kCompensated>
__attribute__((target("avx2"), always_inline)) inline void dot_groups_256_passes(const double* q, size_t n,
                                                                                  const float* base, double* out) {
  constexpr size_t kPass = kCompensated ? 2 : 4;
  constexpr size_t kFirst = G < kPass ? G : kPass;
  dot_groups_256<kWidth, kFirst, kCompensated>(q, n, base, out);
  if constexpr (G > kFirst) {
    dot_groups_256_passes<kWidth, G - kFirst, kCompensated>(q, n, base + kFirst * PackedVectors::kLanes,
                                                             out + kFirst * PackedVectors::kLanes);
  }
}

template <size_t G, bool kCompensated>
__attribute__((target("avx2"), always_inline)) inline void dot_block_256(const double* q, size_t n,
                                                                          const float* base, double* out) {
  dot_groups_256_passes<G * PackedVectors::kLanes, G, kCompensated>(q, n, base, out);
}

// Every lane of `groups` packed groups of `length` positions, the first n
// of which are summed. Groups are laid out in blocks of kBlock, position by
// position across the block, so the scan reads one stream in order and
// keeps kBlock sums in flight.
template <typename Block1, typename Block2, typename Block3, typename BlockFull>
__attribute__((always_inline)) inline void dot_all(const double* q, size_t n, const float* values, size_t length,
                                                   size_t groups, double* out, Block1 one, Block2 two, Block3 three,
                                                   BlockFull full) {
  constexpr size_t kBlock = PackedVectors::kBlock;
  size_t g = 0;
  for (; g + kBlock <= groups; g += kBlock) {
    full(q, n, values + g * length * PackedVectors::kLanes, out + g * PackedVectors::kLanes);
  }
  const float* rest = values + g * length * PackedVectors::kLanes;
  double* rest_out = out + g * PackedVectors::kLanes;
  switch (groups - g) {
    case 3: three(q, n, rest, rest_out); break;
    case 2: two(q, n, rest, rest_out); break;
    case 1: one(q, n, rest, rest_out); break;
    default: break;
  }
}

__attribute__((target("avx2"))) void dot_packed_avx2(const double* q, size_t n, const float* values,
                                                     size_t length, size_t groups, double* out) {
  dot_all(q, n, values, length, groups, out, dot_block_256<1, false>, dot_block_256<2, false>,
          dot_block_256<3, false>, dot_block_256<PackedVectors::kBlock, false>);
}

void dot_packed_plain(const double* q, size_t n, const float* values, size_t length, size_t groups, double* out) {
  dot_all(q, n, values, length, groups, out, dot_block<1, false>, dot_block<2, false>, dot_block<3, false>,
          dot_block<PackedVectors::kBlock, false>);
}

// The same with 512-bit registers: one group per register, each position's
// eight floats widened by one instruction. Compensated, the final error is
// added under a mask.
template <size_t G, bool kCompensated>
__attribute__((target("avx512f"), always_inline)) inline void dot_block_512(const double* q, size_t n,
                                                                              const float* base, double* out) {
  constexpr size_t kWidth = G * PackedVectors::kLanes;
  __m512d acc[G], err[G];
  for (size_t g = 0; g < G; ++g) acc[g] = err[g] = _mm512_setzero_pd();
  for (size_t i = 0; i < n; ++i) {
    const __m512d qv = _mm512_set1_pd(q[i]);
    const float* row = base + i * kWidth;
    __builtin_prefetch(row + 16 * kWidth);
    for (size_t g = 0; g < G; ++g) {
      // (The masked form: the plain one trips a false uninitialised warning in
      // some compilers' headers.)
      const __m512d c = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(row + g * PackedVectors::kLanes));
      const __m512d x = _mm512_mul_pd(qv, c);
      if constexpr (kCompensated) {  // TwoSum, as neumaier_lanes
        const __m512d t = _mm512_add_pd(acc[g], x);
        const __m512d x_part = _mm512_sub_pd(t, acc[g]);
        const __m512d error =
            _mm512_add_pd(_mm512_sub_pd(acc[g], _mm512_sub_pd(t, x_part)), _mm512_sub_pd(x, x_part));
        err[g] = _mm512_add_pd(err[g], error);
        acc[g] = t;
      } else {
        acc[g] = _mm512_add_pd(acc[g], x);
      }
    }
  }
  const __m512d inf = _mm512_set1_pd(__builtin_inf());
  for (size_t g = 0; g < G; ++g) {
    if constexpr (kCompensated) {
      const __mmask8 use = _mm512_cmp_pd_mask(err[g], _mm512_setzero_pd(), _CMP_NEQ_OQ) &
                           _mm512_cmp_pd_mask(_mm512_abs_pd(err[g]), inf, _CMP_LT_OQ);
      acc[g] = _mm512_mask_add_pd(acc[g], use, acc[g], err[g]);
    }
    _mm512_storeu_pd(out + g * PackedVectors::kLanes, acc[g]);
  }
}

__attribute__((target("avx512f"))) void dot_packed_512(const double* q, size_t n, const float* values, size_t length,
                                                       size_t groups, double* out) {
  dot_all(q, n, values, length, groups, out, dot_block_512<1, false>, dot_block_512<2, false>,
          dot_block_512<3, false>, dot_block_512<PackedVectors::kBlock, false>);
}

__attribute__((target("avx2"))) void dot_packed_comp_avx2(const double* q, size_t n, const float* values,
                                                          size_t length, size_t groups, double* out) {
  dot_all(q, n, values, length, groups, out, dot_block_256<1, true>, dot_block_256<2, true>,
          dot_block_256<3, true>, dot_block_256<PackedVectors::kBlock, true>);
}

void dot_packed_comp_plain(const double* q, size_t n, const float* values, size_t length, size_t groups,
                           double* out) {
  dot_all(q, n, values, length, groups, out, dot_block<1, true>, dot_block<2, true>, dot_block<3, true>,
          dot_block<PackedVectors::kBlock, true>);
}

__attribute__((target("avx512f"))) void dot_packed_comp_512(const double* q, size_t n, const float* values,
                                                            size_t length, size_t groups, double* out) {
  dot_all(q, n, values, length, groups, out, dot_block_512<1, true>, dot_block_512<2, true>,
          dot_block_512<3, true>, dot_block_512<PackedVectors::kBlock, true>);
}

void dot_packed(const double* q, size_t n, const float* values, size_t length, size_t groups, double* out,
                const host::SumRules& rules) {
  const bool wide = has_avx512();
  if (rules.compensated) {
    if (wide) {
      dot_packed_comp_512(q, n, values, length, groups, out);
    } else if (has_avx2()) {
      dot_packed_comp_avx2(q, n, values, length, groups, out);
    } else {
      dot_packed_comp_plain(q, n, values, length, groups, out);
    }
  } else if (wide) {
    dot_packed_512(q, n, values, length, groups, out);
  } else if (has_avx2()) {
    dot_packed_avx2(q, n, values, length, groups, out);
  } else {
    dot_packed_plain(q, n, values, length, groups, out);
  }
}

inline bool scores(const StoredVector* c) { return c != nullptr && c->is_numeric() && c->size() != 0; }

double query_magnitude(std::span<const double> query, const host::SumRules& rules) {
  const double mag = std::sqrt(host::sum_of_squares(query.data(), query.size(), rules));
  return mag == 0.0 ? 1.0 : mag;
}

}  // namespace

std::vector<double> vec_scores(std::span<const double> query, std::span<const StoredVector* const> chunks) {
  std::vector<double> out(chunks.size(), 0.0);
  if (query.empty()) return out;
  const host::SumRules rules = host::sum_rules();
  const double mag_q = query_magnitude(query, rules);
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
      out[j] = finish(dot_one(query, *c, rules), mag_q, *c);
      continue;
    }
    batch[filled] = j;
    rows[filled] = c->floats().data();
    if (++filled == kLanes) {
      dot8(query.data(), n, rows, dots, rules);
      for (size_t k = 0; k < kLanes; ++k) out[batch[k]] = finish(dots[k], mag_q, *chunks[batch[k]]);
      filled = 0;
    }
  }
  for (size_t k = 0; k < filled; ++k) {
    const StoredVector& c = *chunks[batch[k]];
    out[batch[k]] = finish(dot_one(query, c, rules), mag_q, c);
  }
  return out;
}

PackedVectors::PackedVectors(std::vector<vectors::StoredVectorPtr> vectors) : sources_(std::move(vectors)) {
  std::vector<uint32_t> lanes;
  for (size_t j = 0; j < sources_.size(); ++j) {
    const StoredVector* c = sources_[j].get();
    if (!scores(c)) continue;
    if (c->layout() == StoredVector::Layout::kFloat32 && (length_ == 0 || c->size() == length_)) {
      length_ = c->size();
      lanes.push_back(static_cast<uint32_t>(j));
    } else {
      single_.push_back(static_cast<uint32_t>(j));
    }
  }
  const size_t groups = (lanes.size() + kLanes - 1) / kLanes;
  values_.assign(groups * length_ * kLanes, 0.0f);
  lane_vector_.assign(groups * kLanes, kPadding);
  lane_magnitude_.assign(groups * kLanes, 1.0);
  for (size_t l = 0; l < lanes.size(); ++l) {
    const StoredVector& c = *sources_[lanes[l]];
    const float* v = c.floats().data();
    // Group l / kLanes sits in a block of `width` groups at `first`.
    const size_t group = l / kLanes;
    const size_t first = group - group % kBlock;
    const size_t width = std::min(kBlock, groups - first) * kLanes;
    float* to = values_.data() + first * length_ * kLanes + (group - first) * kLanes + l % kLanes;
    for (size_t i = 0; i < length_; ++i) to[i * width] = v[i];
    lane_vector_[l] = lanes[l];
    lane_magnitude_[l] = c.magnitude();
  }
}

void vec_scores(std::span<const double> query, std::span<const PackedVectors* const> packs, std::span<double> out) {
  std::fill(out.begin(), out.end(), 0.0);
  if (query.empty()) return;
  const host::SumRules rules = host::sum_rules();
  const double mag_q = query_magnitude(query, rules);
  std::vector<double> dots;
  size_t at = 0;
  for (const PackedVectors* pack : packs) {
    const size_t lanes = pack->lane_vector_.size();
    if (lanes != 0) {
      dots.resize(lanes);
      dot_packed(query.data(), std::min(query.size(), pack->length_), pack->values_.data(), pack->length_,
                 lanes / PackedVectors::kLanes, dots.data(), rules);
      for (size_t l = 0; l < lanes; ++l) {
        const uint32_t j = pack->lane_vector_[l];
        if (j != PackedVectors::kPadding) out[at + j] = finish(dots[l], mag_q, pack->lane_magnitude_[l]);
      }
    }
    for (uint32_t j : pack->single_) {
      const StoredVector& c = *pack->sources_[j];
      out[at + j] = finish(dot_one(query, c, rules), mag_q, c);
    }
    at += pack->size();
  }
}

std::string_view vec_kernel() noexcept {
  if (has_avx512()) return "avx512";
  return has_avx2() ? "avx2" : "plain";
}

double vec_score(std::span<const double> query, const StoredVector* chunk) {
  if (query.empty() || !scores(chunk)) return 0.0;
  const host::SumRules rules = host::sum_rules();
  return finish(dot_one(query, *chunk, rules), query_magnitude(query, rules), *chunk);
}

}  // namespace quarrin::code
