#include "common/store_lock.h"

#include <chrono>
#include <new>

#include "common/errors.h"
#include "common/host_exit.h"

namespace quarrin {

bool StoreLock::note_acquired(double seconds) {
  if (depth_ == 0) {
    bool taken = false;
    try {
      taken = process_.try_lock_for_seconds(seconds);
    } catch (...) {
      mutex_.unlock();
      throw;
    }
    if (!taken) {
      mutex_.unlock();
      return false;
    }
  }
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++depth_;
  return true;
}

void StoreLock::check_usable() const {
  if (inherited_in_use_) throw Error(kInheritedInUse);
}

void StoreLock::lock() {
  check_usable();
  // Waiting for another thread's hold: the host's end does not wait for
  // this thread (common/host_exit.h).
  host_exit::marked_wait(mutex_, [this] { mutex_.lock(); });
  note_acquired(-1);
}

bool StoreLock::try_lock() {
  check_usable();
  if (!mutex_.try_lock()) return false;
  return note_acquired(0);
}

bool StoreLock::try_lock_for_seconds(double seconds) {
  if (seconds < 0 || seconds > 1e9) {  // beyond any wait a clock can count
    lock();
    return true;
  }
  check_usable();
  auto wait = std::chrono::duration<double>(seconds);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::microseconds>(wait);
  if (!host_exit::marked_wait([&] { return mutex_.try_lock_until(deadline); })) return false;  // as in lock()
  const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
  return note_acquired(left > 0 ? left : 0);
}

void StoreLock::unlock() {
  if (!held_by_me()) throw Error("cannot release un-acquired lock");
  if (--depth_ == 0) {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    process_.unlock();
  }
  mutex_.unlock();
}

void StoreLock::reset_in_child() {
  // The old mutex is not destroyed: it may be held by a thread that does
  // not exist here, or by the forking thread under its old thread id.
  const bool mine = depth_ > 0 && held_by_me();
  new (&mutex_) std::recursive_timed_mutex;
  if (mine) {
    for (int i = 0; i < depth_; ++i) mutex_.lock();
  } else {
    if (depth_ > 0) inherited_in_use_ = true;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    depth_ = 0;
  }
}

bool StoreLock::held_by_me() const {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

}  // namespace quarrin
