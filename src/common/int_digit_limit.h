// The host's limit on the digits of an int read from text
// (sys.set_int_max_str_digits): json.loads refuses a document holding an int
// longer than the limit, with a ValueError, at that int. Files the engine
// loads to change and save back apply the same limit, so a file the host's
// own loader refuses is refused, and never rewritten, by every call.
//
// The bindings pass the host's current limit in before each call into the
// core; the core keeps the latest for every thread of the process.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarrin::int_digits {

// No limit the host accepts is lower (sys.int_info.str_digits_check_threshold):
// an int of at most this many digits is never refused.
inline constexpr size_t kThreshold = 640;
// The host's limit when nothing has set another (sys.int_info.default_max_str_digits).
inline constexpr int64_t kDefaultLimit = 4300;

// The limit in force: 0 for none.
int64_t limit() noexcept;
// Sets the limit (a negative value is taken as none, like 0).
void set_limit(int64_t digits) noexcept;

// Throws ValueError "Exceeds the limit (L digits) for integer string
// conversion: value has N digits; use sys.set_int_max_str_digits() to
// increase the limit" when `digits` (not counting a sign) is over the limit.
void check(size_t digits);
// check() of each count, in order: the first one over the limit throws.
void check_all(const std::vector<size_t>& digits);

}  // namespace quarrin::int_digits
