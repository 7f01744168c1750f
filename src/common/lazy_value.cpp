#include "common/lazy_value.h"

#include "common/after_fork.h"
#include "common/host_exit.h"

namespace quarrin {

bool OnceGate::begin() noexcept {
  const unsigned mine = 2u + 2u * after_fork::generation();
  unsigned seen = state_.load(std::memory_order_acquire);
  for (;;) {
    if (seen == kDone) return false;
    if (seen == mine) {
      // Another thread of this process is making it.
      host_exit::marked_wait([&] { state_.wait(seen, std::memory_order_acquire); });
      seen = state_.load(std::memory_order_acquire);
      continue;
    }
    // Not begun, or begun before a fork by a thread this process lacks.
    if (state_.compare_exchange_weak(seen, mine, std::memory_order_acquire, std::memory_order_acquire)) {
      return true;
    }
  }
}

void OnceGate::finish() noexcept {
  state_.store(kDone, std::memory_order_release);
  state_.notify_all();
}

void OnceGate::abandon() noexcept {
  state_.store(kIdle, std::memory_order_release);
  state_.notify_all();
}

}  // namespace quarrin
