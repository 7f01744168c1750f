// The code context store's lock: one re-entrant mutex per store, held across
// every load-modify-save of the store's files.
//
// It is a recursive timed mutex that also knows its owner, so a release by a
// thread that does not hold it is refused instead of being undefined, as the
// host's RLock refuses it.
//
// Thread safety: every member may be called from any thread. Callers from
// Python release the GIL before they may block here.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace quarrin::code {

class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // BasicLockable, so std::lock_guard / std::unique_lock work.
  void lock();
  void unlock();  // throws quarrin::Error when the caller does not hold it
  bool try_lock();
  // Waits at most `seconds` (a negative value waits without limit).
  bool try_lock_for(double seconds);

  // True when the calling thread holds the lock.
  bool held_by_me() const;

 private:
  void note_acquired();

  std::recursive_timed_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // guarded by mutex_
};

}  // namespace quarrin::code
