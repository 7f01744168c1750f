// What the engine's in-process lock state becomes in the child of a fork.
//
// A host process forks (os.fork(), multiprocessing's "fork" start method)
// while other threads may hold the engine's locks or be inside its
// process-wide registries. The child has one thread, the forking one; a
// lock held by any other thread would stay held there for good. So the core
// registers one pthread_atfork() child handler (the first time a Resettable
// is made) that resets every registered object: a lock the forking thread
// held stays held by it, at the same depth; a lock another thread held is
// free in the child (a store's lock is refused instead, store_lock.h, since
// what it guards may be half changed); the child closes its copy of every
// lock descriptor it does not hold, so a parent's lock dies with the parent
// (process_lock.h); and the registries of per-root state start empty, so an
// object made in the child shares nothing with what the parent's threads
// were doing.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <mutex>
#include <new>
#include <type_traits>

namespace quarrin::after_fork {

// An object whose in-process lock state the child of a fork makes clean.
// It is registered for its whole life; reset_in_child() runs in the child
// of every fork, before fork() returns there, on its one thread (so it must
// not take a lock another thread could have held at the fork).
class Resettable {
 public:
  Resettable();
  Resettable(const Resettable&) = delete;
  Resettable& operator=(const Resettable&) = delete;

  // Not pure: an object another thread was destroying at the fork is
  // still listed (its unlinking waits for the fork), with only this base
  // left, and is reset to nothing.
  virtual void reset_in_child() {}

 protected:
  ~Resettable();

 private:
  friend void reset_all_in_child();

  Resettable* prev_ = nullptr;
  Resettable* next_ = nullptr;
};

// A process-wide registry of per-root state (a map, by the root's identity,
// and the lock over it) that a forked child starts empty: the parent's
// copies are let go untouched (another thread may have been changing them),
// so state made in the child is shared with none of the parent's threads.
// Made once and never destroyed (`static auto* r = new PerProcess<Map>;`).
//
// The child's handler runs inside fork(), a C frame no exception may pass,
// so it allocates nothing: the child's lock and map are made afresh in the
// object's own storage, the map in the one of two slots the parent's map is
// not in (which the child leaves as it was, never destroyed).
template <class Map>
class PerProcess final : public Resettable {
  static_assert(std::is_nothrow_default_constructible_v<Map>, "an empty map must cost no allocation");

 public:
  PerProcess() {
    new (mu_) std::mutex;
    map_ = new (maps_[0]) Map;
  }
  std::mutex& mu() { return *std::launder(reinterpret_cast<std::mutex*>(mu_)); }
  Map& map() { return *map_; }  // while mu() is held
  void reset_in_child() override {
    new (mu_) std::mutex;
    current_ = 1 - current_;
    map_ = new (maps_[current_]) Map;
  }

 private:
  alignas(std::mutex) unsigned char mu_[sizeof(std::mutex)];
  alignas(Map) unsigned char maps_[2][sizeof(Map)];
  int current_ = 0;
  Map* map_ = nullptr;
};

// Holds off fork() in this process for its scope. A descriptor that the
// child must close (a lock descriptor, process_lock.h) is opened and
// registered, and closed and unregistered, under one of these, so a fork
// never sees a descriptor that no registered object knows of. So is a call,
// made without the GIL, into a library that takes a lock of its own which
// no fork handler resets (PCRE2's JIT memory, the C library's time zone):
// a fork would leave that lock held for good in the child. Scopes nest
// within a thread. Keep them short (a forking thread waits for them), and
// never fork inside one.
class NoFork {
 public:
  NoFork();
  ~NoFork();
  NoFork(const NoFork&) = delete;
  NoFork& operator=(const NoFork&) = delete;
};

// The child handler's work; called only by it.
void reset_all_in_child();

// How many forks separate this process from the one that loaded the core:
// 0 there, one more in each child (reset_all_in_child() counts it). Work
// marked as begun under another generation was begun by a thread that is
// not in this process (lazy_value.h).
unsigned generation() noexcept;

}  // namespace quarrin::after_fork
