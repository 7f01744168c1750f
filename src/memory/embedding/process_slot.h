// A slot for the one object of its kind in the process (the embedding
// client, the memory vector store, the retriever): it lives in the core
// library, so every module sees the same object; the first caller makes it
// and a reset empties the slot.
//
// A forked child inherits the slot as the parent left it, as the host's
// module globals are. An object that the child refuses (another thread of
// the parent was using one of its stores at the fork, store_lock.h) is
// replaced at the slot's next use there by one made like it
// (get_usable_or_make), so the slot never hands a child what it refuses.
// Holders of the old object keep it, refused.
//
// Thread safety: any thread. Reading the slot never waits for a creation.
// The slot's lock, which the host may also take, is held only while the
// object is made (after a first look without it finds none, it looks again
// under it) and while a reset empties the slot. The pointer itself is read
// and written under a lock of its own, held for a copy, which a forked
// child starts free (a fork in another thread's read leaves the child a
// whole pointer: writes hold the fork off).
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "common/after_fork.h"
#include "common/thread_annotations.h"
#include "memory/embedding/shared_embedding_client.h"

namespace quarrin::embedding {

template <class T>
class ProcessSlot final : after_fork::Resettable {
 public:
  ProcessSlot() = default;
  ClientSlotLock& lock() { return lock_; }

  // The object in the slot, or null; never makes one.
  std::shared_ptr<T> current() const { return load(); }

  // The object in the slot; when the slot is empty, the one `make` returns,
  // made under the slot's lock. What `make` throws leaves the slot empty.
  template <class Make>
  std::shared_ptr<T> get_or_make(Make&& make) {
    if (std::shared_ptr<T> held = load()) return held;
    ScopedLock<ClientSlotLock> guard(lock_);
    if (std::shared_ptr<T> held = load()) return held;
    std::shared_ptr<T> made = std::forward<Make>(make)();
    store(made);
    return made;
  }

  // The object in the slot while this process can use it (T has
  // `bool refused_in_this_process() const`); when the slot is empty, the
  // one `make()` returns; when the object is refused here, the one
  // `remake(const T& refused)` returns, made like it. Either is made under
  // the slot's lock; what they throw leaves the slot as it was.
  template <class Make, class Remake>
  std::shared_ptr<T> get_usable_or_make(Make&& make, Remake&& remake) {
    if (std::shared_ptr<T> held = load(); held && !held->refused_in_this_process()) return held;
    ScopedLock<ClientSlotLock> guard(lock_);
    std::shared_ptr<T> held = load();
    if (held && !held->refused_in_this_process()) return held;
    std::shared_ptr<T> made = held ? std::forward<Remake>(remake)(*held) : std::forward<Make>(make)();
    if (held) replaced_ = held;
    store(made);
    return made;
  }

  // Whether `object` is the slot's, or the one the slot's was made to
  // replace (held elsewhere, so the slot's successor stands for it).
  bool holds_or_replaced(const std::shared_ptr<T>& object) {
    if (!object) return false;
    ScopedLock<ClientSlotLock> guard(lock_);
    return load() == object || replaced_.lock() == object;
  }

  // Empties the slot. Holders keep their object; one nobody holds goes once
  // the lock is released.
  void reset() {
    std::shared_ptr<T> dropped;
    ScopedLock<ClientSlotLock> guard(lock_);
    dropped = load();
    store(nullptr);
  }

  void reset_in_child() override { new (&value_mu_) std::mutex; }

 private:
  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> guard(value_mu_);
    return value_;
  }
  void store(std::shared_ptr<T> value) {
    after_fork::NoFork no_fork;
    std::lock_guard<std::mutex> guard(value_mu_);
    value_.swap(value);  // the old one goes once the lock is let go
  }

  ClientSlotLock lock_;
  mutable std::mutex value_mu_;
  std::shared_ptr<T> value_;  // guarded by value_mu_
  // The last object a remake replaced; guarded by lock_. Weak: it is the
  // holders' to keep, and a dead one can match nothing.
  std::weak_ptr<T> replaced_;
};

}  // namespace quarrin::embedding
