// Python's number semantics where C++ differs: slice indices, round(), int(),
// floor division and modulo, and the stability of sorted(key=, reverse=).
//
// Every function is pure and thread-safe. Python raises OverflowError where
// a result leaves the range it can represent; the engine has no such class
// and throws ValueError with the host's message instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarrin::pynum {

// ---- Slices -----------------------------------------------------------------

// slice(start, stop, step).indices(len), plus `length`, the number of items
// the slice selects (len(range(start, stop, step))). A missing bound is
// std::nullopt, as None is in Python; negative bounds count from the end and
// out-of-range bounds are clamped, exactly as the host does.
// REQUIRES: len >= 0. Throws ValueError("slice step cannot be zero").
struct SliceIndices {
  int64_t start;
  int64_t stop;
  int64_t step;
  int64_t length;
};
SliceIndices slice_indices(int64_t len, std::optional<int64_t> start,
                           std::optional<int64_t> stop, int64_t step = 1);

// items[start:stop:step] for a vector. Throws what slice_indices throws.
template <class T>
std::vector<T> slice_list(const std::vector<T>& items, std::optional<int64_t> start,
                          std::optional<int64_t> stop, int64_t step = 1) {
  const SliceIndices r =
      slice_indices(static_cast<int64_t>(items.size()), start, stop, step);
  std::vector<T> out;
  out.reserve(static_cast<size_t>(r.length));
  for (int64_t k = 0; k < r.length; ++k) {
    out.push_back(items[static_cast<size_t>(r.start + k * r.step)]);
  }
  return out;
}

// The position that items[index] reads in a sequence of `len` items: a
// negative index counts from the end. Throws IndexError(message) when it is
// out of range, as the host does with "list index out of range".
int64_t normalize_index(int64_t len, int64_t index,
                        const char* message = "list index out of range");

// ---- Rounding and conversion to int -----------------------------------------

// round(x, ndigits): the exact binary value of x rounded half to even at the
// ndigits-th decimal digit (negative: to tens, hundreds, ...), then read
// back as the nearest double, as the host's float.__round__ does. NaN and
// infinities come back unchanged, as does x for ndigits > 323; for
// ndigits < -308 the result is a zero with the sign of x.
// Throws ValueError("rounded value too large to represent") when the result
// overflows (the host raises OverflowError).
double round_half_even(double x, int64_t ndigits);

// format(x, f".{ndigits}f"): x rounded half to even at its exact binary value
// to `ndigits` decimals, always that many ("0.000", "-0.000", "12.346"); "inf",
// "-inf", and "nan" whatever the sign of a NaN, as the host writes them.
// REQUIRES: 0 <= ndigits <= 323.
std::string format_fixed(double x, int ndigits);

// round(x) with no ndigits: the nearest integer, ties to even.
// Throws ValueError("cannot convert float NaN to integer"),
// ValueError("cannot convert float infinity to integer") (OverflowError in
// the host), or ValueError when the value does not fit in 64 bits (the host
// would return a larger int).
int64_t round_to_int(double x);

// int(x) for a float: truncation toward zero. Throws as round_to_int.
int64_t trunc_to_int(double x);

// ---- Floor division and modulo ------------------------------------------------

// a // b and a % b for ints: the quotient is floored and the remainder takes
// the sign of b. Throws ZeroDivisionError("integer division or modulo by
// zero") / ZeroDivisionError("integer modulo by zero") for b == 0, and
// ValueError("integer overflow") for INT64_MIN // -1 (a 65-bit result).
int64_t floor_div(int64_t a, int64_t b);
int64_t mod(int64_t a, int64_t b);
// divmod(a, b) == (a // b, a % b). Throws as floor_div.
std::pair<int64_t, int64_t> divmod(int64_t a, int64_t b);

// a // b, a % b and divmod(a, b) for floats, to the last bit and sign of
// zero as the host computes them. Throw ZeroDivisionError("float floor
// division by zero"), ZeroDivisionError with the host's message for a
// modulo ("float modulo", or "float modulo by zero" from CPython 3.13 on;
// host_profile.h) and ZeroDivisionError("float divmod()") for b == 0.
double floor_div(double a, double b);
double mod(double a, double b);
std::pair<double, double> divmod(double a, double b);

// ---- Sorting ------------------------------------------------------------------

// items.sort(key=key, reverse=reverse): `key` is called once per item and
// keys are compared with `<` only. Like the host's sort, the order is stable
// in both directions: with reverse=true, items whose keys are equal keep
// their original order (it is not the reverse of the ascending sort).
// Keys must be totally ordered by `<` (a NaN key gives an unspecified order,
// as in the host, but not necessarily the host's).
template <class T, class KeyFn>
void sort_by_key(std::vector<T>& items, KeyFn key, bool reverse = false) {
  using Key = std::decay_t<decltype(key(items.front()))>;
  std::vector<std::pair<Key, size_t>> keyed;
  keyed.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keyed.emplace_back(key(items[i]), i);
  if (reverse) {
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return b.first < a.first; });
  } else {
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& entry : keyed) sorted.push_back(std::move(items[entry.second]));
  items = std::move(sorted);
}

// sorted(items, key=key, reverse=reverse); see sort_by_key.
template <class T, class KeyFn>
std::vector<T> sorted_by_key(std::vector<T> items, KeyFn key, bool reverse = false) {
  sort_by_key(items, key, reverse);
  return items;
}

}  // namespace quarrin::pynum
