// What the engine's in-process lock state becomes in the child of a fork.
//
// A host process forks (os.fork(), multiprocessing's "fork" start method)
// while other threads may hold the engine's locks or be inside its
// process-wide registries. The child has one thread, the forking one; a
// lock held by any other thread would stay held there for good. So the core
// registers one pthread_atfork() child handler (the first time either
// member below is used) that makes every registered object clean: a lock
// another thread held is free in the child, a lock the forking thread held
// stays held by it, at the same depth. Then the registries of per-root
// state start empty, so an object made in the child shares nothing with
// what the parent's threads were doing.
//
// Thread safety: every member may be called from any thread.
#pragma once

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

// Runs `reset` in the child of every later fork, after every Resettable was
// reset. For a registry of per-root state: `reset` lets go of the registry
// as it was (another thread may have been changing it) without touching it,
// and starts an empty one. Call once per registry.
void on_child(void (*reset)());

// The child handler's work; called only by it.
void reset_all_in_child();

}  // namespace quarrin::after_fork
