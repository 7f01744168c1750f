#include "common/thread_data.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace quarrin::thread_data {

namespace {
// One variable is enough: a thread's block holds all of the core's
// thread-local variables at once.
thread_local volatile int t_touched = 0;

// Filled by static initialisers, before any thread can call touch(): a
// fixed array, so registering allocates nothing.
constexpr size_t kMaxPreparers = 8;
std::array<std::atomic<void (*)() noexcept>, kMaxPreparers> g_preparers{};
std::atomic<size_t> g_count{0};
}  // namespace

void touch() noexcept {
  t_touched = 1;
  // The C++ runtime's block: its exception globals and call_once state.
  (void)std::uncaught_exceptions();
  try {
    std::once_flag once;
    std::call_once(once, [] {});
  } catch (...) {  // never expected: the next use makes the block instead
  }
  const size_t n = g_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < n && i < kMaxPreparers; ++i) {
    if (auto* prepare = g_preparers[i].load(std::memory_order_acquire)) prepare();
  }
}

bool on_touch(void (*prepare)() noexcept) noexcept {
  const size_t at = g_count.fetch_add(1, std::memory_order_acq_rel);
  if (at >= kMaxPreparers) {
    std::fputs("thread_data::on_touch: more preparers than kMaxPreparers\n", stderr);
    std::abort();  // a build fault, met at load: raise kMaxPreparers
  }
  g_preparers[at].store(prepare, std::memory_order_release);
  return true;
}

}  // namespace quarrin::thread_data
