// The host-like plain lock of the embedding side (see the class comment).
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/after_fork.h"
#include "common/thread_annotations.h"

namespace quarrin::embedding {

// A lock that the host may also take and release itself: the one that
// guards the creation and the reset of the process-wide client, and each
// client's own lock. It behaves as the host's plain lock: not re-entrant,
// and any thread may release it (so it is no std::mutex, whose unlock must
// come from the owner).
// The members that take and give it are the trusted edge of the lock
// analysis (a condition variable over a standard mutex underneath).
// In the child of a fork, taken by the forking thread it stays taken;
// taken by another thread, which does not exist there, it is free.
class QUARRIN_CAPABILITY("mutex") ClientSlotLock final : after_fork::Resettable {
 public:
  ClientSlotLock() = default;

  void lock() QUARRIN_ACQUIRE() QUARRIN_NO_THREAD_SAFETY_ANALYSIS;
  bool try_lock() QUARRIN_TRY_ACQUIRE(true) QUARRIN_NO_THREAD_SAFETY_ANALYSIS;
  // Waits at most `seconds` for the lock; false when it stayed taken. The
  // wait is marked inside (host_exit::marked_wait).
  bool try_lock_for_seconds(double seconds) QUARRIN_TRY_ACQUIRE(true) QUARRIN_NO_THREAD_SAFETY_ANALYSIS;
  // Releases the lock; false (and nothing done) when it was not taken.
  bool release() noexcept QUARRIN_RELEASE() QUARRIN_NO_THREAD_SAFETY_ANALYSIS;
  void unlock() noexcept QUARRIN_RELEASE() QUARRIN_NO_THREAD_SAFETY_ANALYSIS { release(); }
  bool locked() const;
  // True when the calling thread took the lock and it is still taken.
  bool held_by_me() const;

  void reset_in_child() override;

 private:
  mutable std::mutex mu_;
  std::condition_variable freed_;
  bool locked_ = false;
  std::thread::id owner_;  // who took it; guarded by mu_
};

}  // namespace quarrin::embedding
