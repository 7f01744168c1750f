// Allocations that fail on purpose, for tests of what a failed allocation
// leaves behind. The runner that includes this replaces the global
// operator new (tests/cpp/failing_alloc.cpp), so every allocation of the
// core, the C++ library's own included, passes through the countdown;
// only that runner may use it.
//
// Thread safety: the countdown is per thread. Only allocations of the
// thread that armed it fail, so a thread the code under test starts
// (or the test framework's) is not disturbed.
#pragma once

#include <cstddef>
#include <new>
#include <ostream>

namespace quarrin::test_support {

enum class FailMode {
  kOnlyNth,  // the Nth allocation fails, later ones succeed again
  kFromNth,  // the Nth and every later one fail, as when memory is gone
};

// Names the mode in a parameterised test's name.
inline std::ostream& operator<<(std::ostream& out, FailMode mode) {
  return out << (mode == FailMode::kOnlyNth ? "only-nth" : "from-nth");
}

// While alive, the calling thread's allocations through operator new fail
// (std::bad_alloc, or null from the nothrow forms) once `n` have succeeded.
class FailingAllocations {
 public:
  FailingAllocations(size_t n, FailMode mode);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // How many allocations were refused so far.
  size_t refused() const;
};

// Runs `op` again and again, failing its 0th allocation, then its 1st, and
// so on, until a run makes no allocation that fails; after each run,
// with allocations working again, calls `check(threw)`, where `threw` tells
// whether the run ended in std::bad_alloc (anything else `op` throws fails
// the test). Answers the number of runs that had an allocation refused.
template <class Op, class Check>
size_t for_each_failed_allocation(FailMode mode, Op&& op, Check&& check) {
  for (size_t n = 0;; ++n) {
    bool threw = false;
    size_t refused = 0;
    {
      FailingAllocations failing(n, mode);
      try {
        op();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      refused = failing.refused();
    }
    check(threw);
    if (refused == 0) return n;
  }
}

}  // namespace quarrin::test_support
