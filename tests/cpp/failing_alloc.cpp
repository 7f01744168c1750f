// The global operator new and delete of the failing-allocation runner:
// malloc and free, with the calling thread's countdown of
// common/testing/failing_alloc.h in front. Replacing them in the
// executable replaces them for the core library and the C++ library too.
#include <cstdlib>
#include <new>

#include "common/testing/failing_alloc.h"

namespace {

// Allocations left before the next one fails; negative when disarmed.
thread_local long t_left = -1;
// When set, refuse() disarms itself after one refusal; otherwise t_left stays at 0 and each later
// allocation on this thread fails too, until the destructor runs.
thread_local bool t_only_one = false;
thread_local size_t t_refused = 0;

// Armed with 2, the countdown goes 2, 1, 0 while two allocations pass, and the third is refused.
bool refuse() noexcept {
  if (t_left < 0) return false;
  if (t_left > 0) {
    --t_left;
    return false;
  }
  ++t_refused;
  if (t_only_one) t_left = -1;
  return true;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (refuse()) return nullptr;
  // malloc(0) may return null, which the callers would take for a failed allocation.
  if (size == 0) size = 1;
  // The plain forms pass alignment 0 and so end here; malloc already aligns for max_align_t.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

// A refusal and real exhaustion both arrive as null and become the same bad_alloc.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace quarrin::test_support {

// The state belongs to the thread, not the object: a second instance on the same thread restarts
// the countdown and the count. With n = 0 the very next allocation is refused.
FailingAllocations::FailingAllocations(size_t n, FailMode mode) {
  t_refused = 0;
  t_only_one = mode == FailMode::kOnlyNth;
  t_left = static_cast<long>(n);
}

// Must run on the thread that armed the countdown, since t_left is thread-local. The refused count
// stays until the next arming.
FailingAllocations::~FailingAllocations() { t_left = -1; }

size_t FailingAllocations::refused() const { return t_refused; }

}  // namespace quarrin::test_support

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
// The nothrow forms skip allocate_or_throw, so a refusal reaches the caller as null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}

// free takes memory from both malloc and posix_memalign, so each form of delete can ignore size
// and alignment. Freeing never moves the countdown.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
