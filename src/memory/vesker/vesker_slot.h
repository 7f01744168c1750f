// The process-wide memory vector store: one LocalVesker per process, shared
// by every module (the slot lives in the core library), created by the first
// caller with that caller's root.
//
// Thread safety: every function may be called from any thread. The slot's
// lock is held only while the store is created (after a first look without
// it finds none, it looks again under it) and while reset_vesker empties the
// slot. The shared embedding client is made before the lock is taken, so
// its start-up lines are never printed under it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

#include "memory/vesker/local_vesker.h"

namespace quarrin::vesker {

// A plain (not re-entrant) lock that any thread may release, as the host's
// threading.Lock: the slot's lock, which the host can also take.
class PlainLock {
 public:
  PlainLock() = default;
  PlainLock(const PlainLock&) = delete;
  PlainLock& operator=(const PlainLock&) = delete;

  void lock();
  void unlock() { release(); }
  // Waits at most `seconds` (negative: without limit); with `blocking`
  // false, does not wait. True when the lock was taken.
  bool acquire(bool blocking = true, double seconds = -1);
  // Throws Error("release unlocked lock") when the lock is free.
  void release();
  bool locked() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;  // GUARDED_BY(mu_)
};

PlainLock& vesker_lock();

// The process-wide store; created with `root_path` when the slot is empty.
// Throws what the LocalVesker constructor throws (the slot stays empty).
std::shared_ptr<LocalVesker> get_vesker(std::string_view root_path = LocalVesker::kDefaultRoot);

// The store in the slot, or null; never creates one.
std::shared_ptr<LocalVesker> current_vesker();

// Empties the slot. Holders keep their store; the shared client stays.
void reset_vesker();

}  // namespace quarrin::vesker
