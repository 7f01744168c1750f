// A slot for the one object of its kind in the process (the embedding
// client, the memory vector store, the retriever): it lives in the core
// library, so every module sees the same object; the first caller makes it
// and a reset empties the slot.
//
// Thread safety: any thread. Reading the slot never waits for a creation.
// The slot's lock, which the host may also take, is held only while the
// object is made (after a first look without it finds none, it looks again
// under it) and while a reset empties the slot.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "common/thread_annotations.h"
#include "memory/embedding/shared_embedding_client.h"

namespace quarrin::embedding {

template <class T>
class ProcessSlot {
 public:
  ClientSlotLock& lock() { return lock_; }

  // The object in the slot, or null; never makes one.
  std::shared_ptr<T> current() const { return value_.load(); }

  // The object in the slot; when the slot is empty, the one `make` returns,
  // made under the slot's lock. What `make` throws leaves the slot empty.
  template <class Make>
  std::shared_ptr<T> get_or_make(Make&& make) {
    if (std::shared_ptr<T> held = value_.load()) return held;
    ScopedLock<ClientSlotLock> guard(lock_);
    if (std::shared_ptr<T> held = value_.load()) return held;
    std::shared_ptr<T> made = std::forward<Make>(make)();
    value_.store(made);
    return made;
  }

  // Empties the slot. Holders keep their object; one nobody holds goes once
  // the lock is released.
  void reset() {
    std::shared_ptr<T> dropped;
    ScopedLock<ClientSlotLock> guard(lock_);
    dropped = value_.exchange(nullptr);
  }

 private:
  ClientSlotLock lock_;
  std::atomic<std::shared_ptr<T>> value_;
};

}  // namespace quarrin::embedding
