// A store's lock: one re-entrant mutex, held across every load-modify-save
// of the store's files, paired with the lock that other processes on the
// same root take (process_lock.h): the process lock is taken when this
// thread first acquires the mutex and released with its last release.
//
// It is a recursive timed mutex that also knows its owner, so a release by a
// thread that does not hold it is refused instead of being undefined, as the
// host's RLock refuses it.
//
// In the child of a fork it is as the host's RLock would be there: held by
// the forking thread, it stays held by it (which may take it again and
// release it; the release leaves the parent's process lock alone, see
// process_lock.h); held by another thread, it is free.
//
// Thread safety: every member may be called from any thread. Callers from
// Python release the GIL before they may block here.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/after_fork.h"
#include "common/process_lock.h"
#include "common/thread_annotations.h"

namespace quarrin {

class QUARRIN_CAPABILITY("mutex") StoreLock final : after_fork::Resettable {
 public:
  StoreLock() = default;
  // Shares the lock with other processes through `target` (process_lock.h).
  StoreLock(std::string target, ProcessLock::Target kind) : process_(std::move(target), kind) {}
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // BasicLockable, so ScopedLock (and the standard locks) work. The
  // recursive mutex underneath is not annotated: these members are the
  // trusted edge of the analysis.
  void lock() QUARRIN_ACQUIRE() QUARRIN_NO_THREAD_SAFETY_ANALYSIS;
  // Throws quarrin::Error when the caller does not hold it.
  void unlock() QUARRIN_RELEASE() QUARRIN_NO_THREAD_SAFETY_ANALYSIS;
  bool try_lock() QUARRIN_TRY_ACQUIRE(true) QUARRIN_NO_THREAD_SAFETY_ANALYSIS;
  // Waits at most `seconds` (a negative value waits without limit).
  bool try_lock_for(double seconds) QUARRIN_TRY_ACQUIRE(true) QUARRIN_NO_THREAD_SAFETY_ANALYSIS;

  // True when the calling thread holds the lock.
  bool held_by_me() const;

  void reset_in_child() override QUARRIN_NO_THREAD_SAFETY_ANALYSIS;

 private:
  // Takes the process lock on the first acquisition; false (with the mutex
  // released) when `seconds` passed first.
  bool note_acquired(double seconds);

  std::recursive_timed_mutex mutex_;
  ProcessLock process_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // changed only by the thread that holds mutex_
};

}  // namespace quarrin
