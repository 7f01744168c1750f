/*
 * Holds one process-wide digit limit in an atomic, which the checks compare digit counts with.
 */
#include "common/int_digit_limit.h"

#include <atomic>
#include <string>

#include "common/errors.h"

namespace quarrin::int_digits {

namespace {

std::atomic<int64_t>& current() {
  static std::atomic<int64_t> value{kDefaultLimit};
  return value;
}

}  // namespace

// Relaxed order is enough, since the number guards no other data.
int64_t limit() noexcept { return current().load(std::memory_order_relaxed); }

void set_limit(int64_t digits) noexcept { current().store(digits < 0 ? 0 : digits, std::memory_order_relaxed); }

void check(size_t digits) {
  // Read once, so the comparison and the message agree even if another thread sets a new limit.
  const int64_t max = limit();
  // With a limit of 100, 640 digits still pass and 641 throw.
  if (max <= 0 || digits <= kThreshold || digits <= static_cast<uint64_t>(max)) return;
  throw ValueError("Exceeds the limit (" + std::to_string(max) + " digits) for integer string conversion: value has " +
                   std::to_string(digits) + " digits; use sys.set_int_max_str_digits() to increase the limit");
}

void check_all(const std::vector<size_t>& digits) {
  for (size_t n : digits) check(n);
}

}  // namespace quarrin::int_digits
