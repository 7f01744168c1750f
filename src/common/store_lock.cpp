#include "common/store_lock.h"

#include <chrono>

#include "common/errors.h"

namespace quarrin {

void StoreLock::note_acquired() {
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++depth_;
}

void StoreLock::lock() {
  mutex_.lock();
  note_acquired();
}

bool StoreLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  note_acquired();
  return true;
}

bool StoreLock::try_lock_for(double seconds) {
  if (seconds < 0) {
    lock();
    return true;
  }
  auto wait = std::chrono::duration<double>(seconds);
  if (!mutex_.try_lock_for(std::chrono::duration_cast<std::chrono::microseconds>(wait))) return false;
  note_acquired();
  return true;
}

void StoreLock::unlock() {
  if (!held_by_me()) throw Error("cannot release un-acquired lock");
  if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

bool StoreLock::held_by_me() const {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

}  // namespace quarrin
