// HostSum: the host's builtin sum() over floats and ints, to the last bit,
// as the interpreter that loaded the engine evaluates it.
//
// sum(items) with the default start 0 runs in up to three stages:
//   1. ints (bools count as ints) add exactly in a C long while every item
//      and the running sum fit in one;
//   2. the first item that does not is added to that int in the generic way
//      (int + float gives float(int) + x). When the result is a float, the
//      float stage follows: floats add in doubles, and so do ints that fit
//      in a C long (converted first). From CPython 3.12 the floats of this
//      stage are summed with Neumaier's compensation (an exact running
//      error c, added once at the end when it is non-zero and finite); the
//      ints are compensated too only where the host does that
//      (HostProfile::compensated_int_in_float_sum);
//   3. any other item (an int beyond a C long) ends the float stage: c is
//      added in first, then that item and every later one add plainly, as
//      PyNumber_Add does. When stage 1 ends on an int that does not fit, the
//      result is an exact int and stage 2 is never entered: every later add
//      is plain.
// Which summation applies is read from host_profile() once, when a sum
// starts, never per item.
//
// Thread safety: a HostSum is a plain value; the free functions are pure.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/host_profile.h"

namespace quarrin::host {

// How the float stage of the host's sum() adds, from the profile.
struct SumRules {
  bool compensated = false;       // floats: Neumaier
  bool compensated_ints = false;  // C-long ints met in the float stage too
};

SumRules sum_rules(const HostProfile& profile) noexcept;
// The rules of the profile in force.
SumRules sum_rules() noexcept;

namespace detail {

// One step of Neumaier's summation, as the host writes it.
inline void neumaier_add(double& f, double& c, double x) noexcept {
  const double t = f + x;
  if (std::fabs(f) >= std::fabs(x)) {
    c += (f - t) + x;
  } else {
    c += (x - t) + f;
  }
  f = t;
}

// The end of a compensated sum: the error is added when it is non-zero and
// finite (so an infinite or overflowed sum stays, and -0.0 keeps its sign).
inline double neumaier_result(double f, double c) noexcept { return c != 0.0 && std::isfinite(c) ? f + c : f; }

}  // namespace detail

class HostSum {
 public:
  // An empty sum (the int 0) under the profile in force.
  HostSum() noexcept : HostSum(sum_rules()) {}
  explicit HostSum(SumRules rules) noexcept : rules_(rules) {}

  // The float stage entered with `result` (the generic add of the first
  // item that left the int stage, a float), when `float_stage`; else the
  // generic stage with that float (the int stage had overflowed first). For
  // callers that keep their own exact int sum.
  static HostSum at_float(double result, bool float_stage, SumRules rules = sum_rules()) noexcept {
    HostSum s(rules);
    s.stage_ = float_stage ? Stage::kFloat : Stage::kGeneric;
    s.f_ = result;
    return s;
  }

  // A float item.
  void add(double x) noexcept {
    switch (stage_) {
      case Stage::kInt:
        f_ = static_cast<double>(i_) + x;
        stage_ = Stage::kFloat;
        return;
      case Stage::kWideInt:
        f_ = static_cast<double>(wide_) + x;
        stage_ = Stage::kGeneric;
        return;
      case Stage::kFloat:
        if (rules_.compensated) {
          detail::neumaier_add(f_, c_, x);
        } else {
          f_ += x;
        }
        return;
      case Stage::kGeneric:
        f_ += x;
        return;
    }
  }

  // An int (or bool) item that fits in 64 bits, the host's C long.
  void add_int(int64_t x) noexcept {
    switch (stage_) {
      case Stage::kInt: {
        int64_t r;
        if (!__builtin_add_overflow(i_, x, &r)) {
          i_ = r;
        } else {
          wide_ = static_cast<__int128>(i_) + x;
          stage_ = Stage::kWideInt;
        }
        return;
      }
      case Stage::kWideInt:
        wide_ += x;
        return;
      case Stage::kFloat:
        if (rules_.compensated_ints) {
          detail::neumaier_add(f_, c_, static_cast<double>(x));
        } else {
          f_ += static_cast<double>(x);
        }
        return;
      case Stage::kGeneric:
        f_ += static_cast<double>(x);
        return;
    }
  }

  // An int item beyond a C long, given as float(item) (an infinity where
  // the host's conversion overflows: the caller raises or scores as the
  // host then does). In the int stages the exact int sum then goes on in
  // doubles: a caller that needs it exact keeps its own and uses at_float().
  void add_wide_int(double as_float) noexcept {
    switch (stage_) {
      case Stage::kInt:
        f_ = static_cast<double>(i_) + as_float;
        break;
      case Stage::kWideInt:
        f_ = static_cast<double>(wide_) + as_float;
        break;
      case Stage::kFloat:
        f_ = detail::neumaier_result(f_, c_) + as_float;
        break;
      case Stage::kGeneric:
        f_ += as_float;
        break;
    }
    stage_ = Stage::kGeneric;
  }

  // True once a float item (or a wide int) made the sum a float.
  bool is_float() const noexcept { return stage_ == Stage::kFloat || stage_ == Stage::kGeneric; }
  // The sum as a float: float(int sum) while it is an int.
  double value() const noexcept {
    switch (stage_) {
      case Stage::kInt:
        return static_cast<double>(i_);
      case Stage::kWideInt:
        return static_cast<double>(wide_);
      case Stage::kFloat:
        return rules_.compensated ? detail::neumaier_result(f_, c_) : f_;
      case Stage::kGeneric:
        break;
    }
    return f_;
  }

 private:
  enum class Stage : unsigned char { kInt, kWideInt, kFloat, kGeneric };
  SumRules rules_;
  Stage stage_ = Stage::kInt;
  int64_t i_ = 0;
  __int128 wide_ = 0;
  double f_ = 0.0;
  double c_ = 0.0;
};

// sum(term(i) for i in range(n)) where every term is a float, as the host
// sums it: the profile is read once, then one tight loop runs.
template <typename Term>
inline double float_sum(size_t n, Term term, SumRules rules = sum_rules()) {
  double f = 0.0;
  if (!rules.compensated) {
    for (size_t i = 0; i < n; ++i) f += term(i);
    return f;
  }
  // Compensating the first term too gives what the host gives: 0.0 + x is
  // exact for a finite x, and an infinite first term leaves a NaN error,
  // which is never added, as the host's would be by the next term.
  double c = 0.0;
  for (size_t i = 0; i < n; ++i) detail::neumaier_add(f, c, term(i));
  return detail::neumaier_result(f, c);
}

// sum(x * x for x in v) over floats (each widened to a double).
template <typename T>
inline double sum_of_squares(const T* v, size_t n, SumRules rules = sum_rules()) {
  return float_sum(n, [v](size_t i) { const double x = static_cast<double>(v[i]); return x * x; }, rules);
}

// sum(a * b for a, b in zip(a, b)) over the first n positions.
template <typename A, typename B>
inline double sum_of_products(const A* a, const B* b, size_t n, SumRules rules = sum_rules()) {
  return float_sum(
      n, [a, b](size_t i) { return static_cast<double>(a[i]) * static_cast<double>(b[i]); }, rules);
}

}  // namespace quarrin::host
