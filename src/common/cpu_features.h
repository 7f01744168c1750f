// CpuFeatures: whether a kernel written for an instruction-set extension may
// run. Every place that picks a kernel by processor feature asks here, and
// nowhere else.
//
// A feature is usable when the processor has it and the environment
// variable QUARRIN_DISABLE_CPU_FEATURES does not turn it off. That variable
// is read once, when the core loads (at the first import of a module): a
// comma-separated list of feature names, as `AVX512F` or `AVX512F,AVX2`
// (case and blanks around a name do not matter, empty names are skipped).
// Turning a feature off also turns off those that build on it: no processor
// has AVX512F without AVX2, so `AVX2` alone leaves the plain kernels. Each
// setting thus leaves one kernel at every site, and tests and benchmarks can
// run each kernel on any machine that has it:
//
//   (unset or empty)  the widest kernels the processor runs
//   AVX512F           the AVX2 kernels (where the processor has AVX2)
//   AVX2              the plain kernels
//
// A name that is no feature here is ignored; the bindings warn about it
// once per process (a RuntimeWarning at import).
//
// Thread safety: the answers are fixed when the core loads; every function
// may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarrin::cpu {

enum class Feature : unsigned char {
  kAvx2,     // AVX2: 256-bit integer and floating-point vectors
  kAvx512f,  // AVX512F: 512-bit vectors (builds on AVX2)
};

// The variable's name.
inline constexpr std::string_view kDisableVariable = "QUARRIN_DISABLE_CPU_FEATURES";

// True when the processor has `feature` and the switch leaves it on.
bool usable(Feature feature) noexcept;

// The names in the switch that are no feature, comma-separated as given
// (trimmed); empty when there are none.
std::string_view unknown_names() noexcept;

// True for the first caller in the process only: whoever warns about
// unknown_names() asks this first, so the warning is given once.
bool claim_unknown_warning() noexcept;

namespace detail {

// The switch's value read: the features it turns off (with those that
// build on them) and the names it does not know.
struct Disabled {
  bool avx2 = false;
  bool avx512f = false;
  std::string unknown;
};

// Throws std::bad_alloc.
Disabled parse_disabled(std::string_view value);

}  // namespace detail
}  // namespace quarrin::cpu
