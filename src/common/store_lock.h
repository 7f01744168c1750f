// A store's lock: one re-entrant mutex, held across every load-modify-save
// of the store's files, paired with the lock that other processes on the
// same root take (process_lock.h): the process lock is taken when this
// thread first acquires the mutex and released with its last release.
//
// It is a recursive timed mutex that also knows its owner, so a release by a
// thread that does not hold it is refused instead of being undefined, as the
// host's RLock refuses it.
//
// In the child of a fork: held by the forking thread, it stays held by it,
// as the host's RLock would (which may take it again and release it; the
// release leaves the parent's process lock alone, see process_lock.h).
// Held by another thread, which does not exist in the child, it guarded a
// load-modify-save caught half-way, so what it guards may be half changed:
// every later acquisition in the child throws kInheritedInUse (the host's
// RLock would wait there for good). A store opened afresh in the child has
// a lock of its own and is not affected.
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
  // Throws quarrin::Error when the caller does not hold it. Every way of
  // acquiring throws quarrin::Error(kInheritedInUse) in a forked child when
  // another thread of the parent held the lock at the fork.
  void unlock() QUARRIN_RELEASE() QUARRIN_NO_THREAD_SAFETY_ANALYSIS;
  bool try_lock() QUARRIN_TRY_ACQUIRE(true) QUARRIN_NO_THREAD_SAFETY_ANALYSIS;
  // Waits at most `seconds` (a negative value waits without limit). Its
  // waits are marked inside (host_exit::marked_wait); the name tells the wait
  // rule (tools/wait_rule.sh) it is not a standard timed lock's.
  bool try_lock_for_seconds(double seconds) QUARRIN_TRY_ACQUIRE(true) QUARRIN_NO_THREAD_SAFETY_ANALYSIS;

  // True when the calling thread holds the lock.
  bool held_by_me() const;

  // True in a forked child when another thread of the parent held the lock
  // at the fork, so every acquisition here is refused. Changed only by the
  // child handler, so any thread may read it without a lock.
  bool inherited_in_use() const { return inherited_in_use_; }

  void reset_in_child() override QUARRIN_NO_THREAD_SAFETY_ANALYSIS;

  static constexpr const char* kInheritedInUse =
      "store inherited from a parent process while another thread was using it; open it again in this process";

 private:
  // Takes the process lock on the first acquisition; false (with the mutex
  // released) when `seconds` passed first.
  bool note_acquired(double seconds);
  // Throws kInheritedInUse when the lock is refused in this child.
  void check_usable() const;

  std::recursive_timed_mutex mutex_;
  ProcessLock process_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // changed only by the thread that holds mutex_
  // Set in a forked child when another thread held the lock at the fork.
  bool inherited_in_use_ = false;
};

}  // namespace quarrin
