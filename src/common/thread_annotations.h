// Lock annotations that clang's -Wthread-safety checks (tools/thread_safety.sh
// runs that pass over the core), and the annotated mutex and scoped lock the
// core uses. Other compilers see plain code: the macros expand to nothing.
//
//   Mutex mu_;
//   int count_ QUARRIN_GUARDED_BY(mu_);
//   void bump_locked() QUARRIN_REQUIRES(mu_);
//   void bump() { MutexLock lock(mu_); bump_locked(); }
#pragma once

#include <mutex>
#include <new>

#include "common/after_fork.h"

#if defined(__clang__)
#define QUARRIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARRIN_THREAD_ANNOTATION(x)
#endif

#define QUARRIN_CAPABILITY(name) QUARRIN_THREAD_ANNOTATION(capability(name))
#define QUARRIN_SCOPED_CAPABILITY QUARRIN_THREAD_ANNOTATION(scoped_lockable)
#define QUARRIN_GUARDED_BY(mu) QUARRIN_THREAD_ANNOTATION(guarded_by(mu))
#define QUARRIN_PT_GUARDED_BY(mu) QUARRIN_THREAD_ANNOTATION(pt_guarded_by(mu))
#define QUARRIN_REQUIRES(...) QUARRIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUARRIN_ACQUIRE(...) QUARRIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUARRIN_RELEASE(...) QUARRIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUARRIN_TRY_ACQUIRE(...) QUARRIN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QUARRIN_EXCLUDES(...) QUARRIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QUARRIN_NO_THREAD_SAFETY_ANALYSIS QUARRIN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace quarrin {

// std::mutex as a capability the analysis knows. In the child of a fork it
// is free (after_fork.h): no thread of the engine holds one while the host
// forks, so only another thread of the parent can have held it.
class QUARRIN_CAPABILITY("mutex") Mutex final : after_fork::Resettable {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void reset_in_child() override { new (&mu_) std::mutex; }

  // The standard mutex underneath is not annotated: these are the trusted
  // edge of the analysis.
  void lock() QUARRIN_ACQUIRE() QUARRIN_NO_THREAD_SAFETY_ANALYSIS { mu_.lock(); }
  void unlock() QUARRIN_RELEASE() QUARRIN_NO_THREAD_SAFETY_ANALYSIS { mu_.unlock(); }
  bool try_lock() QUARRIN_TRY_ACQUIRE(true) QUARRIN_NO_THREAD_SAFETY_ANALYSIS { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

// Holds any annotated lock (Mutex, the store's lock) for its scope, or
// until unlock().
template <class Lockable>
class QUARRIN_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lockable& mu) QUARRIN_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ScopedLock() QUARRIN_RELEASE() {
    if (held_) mu_.unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void unlock() QUARRIN_RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  Lockable& mu_;
  bool held_ = true;
};

using MutexLock = ScopedLock<Mutex>;

}  // namespace quarrin
