/*
 * The lock is the flag locked_, not the mutex: mu_ is held only to read or change the flag and
 * owner_, which is why another thread may release it. Takers wait on freed_ until the flag clears,
 * then set both fields before mu_ is dropped; release() clears both and wakes a waiter.
 */
#include "memory/embedding/client_slot_lock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "common/host_exit.h"

namespace quarrin::embedding {

void ClientSlotLock::lock() {
  std::unique_lock guard(mu_);
  host_exit::marked_wait(guard, [&] { freed_.wait(guard, [this] { return !locked_; }); });
  locked_ = true;
  owner_ = std::this_thread::get_id();
}

bool ClientSlotLock::try_lock() {
  std::lock_guard guard(mu_);
  if (locked_) return false;
  locked_ = true;
  owner_ = std::this_thread::get_id();
  return true;
}

bool ClientSlotLock::try_lock_for_seconds(double seconds) {
  std::unique_lock guard(mu_);
  // Capped at about 31 years, so the deadline cannot overflow the clock.
  const double capped = seconds > 0 ? (seconds < 1e9 ? seconds : 1e9) : 0.0;
  // Zero, a negative number and NaN all become a wait of 0, which still takes a lock that is free.
  const auto wait =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(capped));
  if (!host_exit::marked_wait(guard, [&] { return freed_.wait_for(guard, wait, [this] { return !locked_; }); })) {
    return false;
  }
  locked_ = true;
  owner_ = std::this_thread::get_id();
  return true;
}

bool ClientSlotLock::release() noexcept {
  {
    std::lock_guard guard(mu_);
    if (!locked_) return false;
    locked_ = false;
    owner_ = std::thread::id();
  }
  // One waiter is enough, since only one can take the lock; it finds mu_ already released.
  freed_.notify_one();
  return true;
}

bool ClientSlotLock::held_by_me() const {
  std::lock_guard guard(mu_);
  return locked_ && owner_ == std::this_thread::get_id();
}

void ClientSlotLock::reset_in_child() {
  // Another thread may have been inside a member: the old mutex and
  // condition variable are left as they are, not destroyed.
  new (&mu_) std::mutex;
  new (&freed_) std::condition_variable;
  if (locked_ && owner_ != std::this_thread::get_id()) {
    locked_ = false;
    owner_ = std::thread::id();
  }
}

bool ClientSlotLock::locked() const {
  std::lock_guard guard(mu_);
  return locked_;
}

}  // namespace quarrin::embedding
