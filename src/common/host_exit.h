// How the engine's threads meet a host that is exiting.
//
// A host process exits while its other threads (often daemon threads) are
// inside engine calls. CPython 3.11-3.13 end a thread that asks for the
// interpreter's lock once the interpreter finalizes, by pthread_exit(): a
// forced unwind through the thread's frames. Frames of ours then hold host
// objects that cannot be released without that lock, and engine locks that
// the finalizing thread may still need. So:
//
//  - a thread that lets the lock go for a core call and takes it back at the
//    end holds no engine lock then; if the host ends it there, it is parked
//    instead (park()), as CPython 3.14 parks such a thread, and vanishes
//    with the process;
//  - a thread that takes the lock in the middle of a call (to print a line,
//    convert a path by the host's codec, read the host's syntax tree) may
//    hold engine locks. The host's exit handler (begin_exit(), registered by
//    the binding kit at import) runs before the interpreter finalizes: from
//    then on such host calls are refused on every thread but the exiting
//    one, and the handler waits for those already begun. So no thread is
//    inside one, or waiting to begin one, when the interpreter finalizes,
//    and none parks holding an engine lock the finalizing thread's last
//    calls (finalizers, collected engine objects) wait on.
//
// The state is process-wide (the core is one shared library under every
// module), and a forked child starts with none of it.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <utility>

#include "common/thread_annotations.h"

namespace quarrin::host_exit {

// Thrown instead of running host code on a thread that is not the exiting
// one once the host began to exit. Not an engine error, and so no
// std::exception: a handler that answers a failure of the call's own (an
// empty listing for an unreadable folder) does not take it for one. The
// call that met it is abandoned, not answered (what it had written stays
// whole, as after any failure), and nothing may store it as a result.
class HostExiting {
 public:
  const char* what() const noexcept;
};

// Marks the start of a host call (code that needs the interpreter's lock,
// taken in the middle of an engine call). True when this thread may make
// it; then end_host_call() must follow. False once the host began to exit,
// on any thread but the exiting one.
bool begin_host_call() noexcept;
void end_host_call() noexcept;

// Whether this thread may no longer make host calls (the host is exiting
// and this is not the thread that ends it).
bool host_calls_refused() noexcept;

// Whether this thread is inside a host call it began (host code that called
// the engine again).
bool in_host_call() noexcept;

// The host's exit handler, on the thread that will finalize the host: from
// now on only this thread makes host calls. Waits up to `limit` for the
// host calls other threads had begun. REQUIRES: the caller does not hold
// the interpreter's lock (the calls waited for need it).
void begin_exit(std::chrono::milliseconds limit) noexcept;

// Whether the host began to exit (begin_exit()) and that exit is not
// over (end_exit()).
bool exit_begun() noexcept;

// The host ran its exit handlers and carries on (a program that runs them
// itself, as some test runners do): host calls are no longer refused.
// Does nothing once the process's end began (wait_core_calls()).
void end_exit() noexcept;

// Marks a core call under way on this thread (the GIL let go around it),
// from its start to its end, however it ends. Nested calls (host code that
// called the engine again) count once.
void enter_core() noexcept;
void leave_core() noexcept;

// A share of a core call handed to another thread (common/worker_pool.h):
// counted from the hand-off, so the end never finds nothing under way
// between the caller's wait for its shares and a share's start. The thread
// that runs the share takes the count over (adopt_core(), then
// leave_core() as for its own call); a hand-off that fails gives it back
// (drop_handed()).
void hand_core() noexcept;
void adopt_core() noexcept;
void drop_handed() noexcept;

// Whether this thread is inside a core call.
bool in_core_call() noexcept;

// Marks a wait inside a core call (a network exchange, another process's
// file lock, a pause between polls): the thread touches nothing of the
// engine until wait_ends(), so the process's end does not wait for it, as
// a pure-Python host's end does not wait for a thread blocked in a socket.
// A thread whose wait ends once the process's end began parks there
// instead of going on into what the exit destroys. Outside a core call
// (an engine thread, a call holding the GIL) both do nothing. Nested waits
// count once.
void wait_begins() noexcept;
void wait_ends() noexcept;

// A wait_begins() / wait_ends() pair over a scope (marked_wait's).
class Waiting {
 public:
  Waiting() noexcept { wait_begins(); }
  ~Waiting() { wait_ends(); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
};

// The exception of a host signal (KeyboardInterrupt, a SIGTERM handler's
// SystemExit) that host code raised in the middle of this thread's call
// where the call may not fail (a printed line), kept until the call returns
// to the host (bindings/support/gil.h). The core holds it as opaque
// references and never touches them; it lives here, once per process,
// because the module that prints is not always the one whose call returns.
struct KeptSignal {
  void* type = nullptr;
  void* value = nullptr;
  void* traceback = nullptr;
  bool kept = false;
};
KeptSignal& kept_signal() noexcept;  // this thread's

// After the host finalized, before the process's exit runs the static
// destructors and the libraries' exit handlers (OpenSSL's among them):
// waits up to `limit` for the threads still inside core calls and not
// waiting (wait_begins()) nor in host code (begin_host_call()), which use
// what those would destroy. Each such thread parks at its call's end, its
// wait's or its host code's.
void wait_core_calls(std::chrono::milliseconds limit) noexcept;

// True for the first caller in the process (and again in a forked child):
// the caller registers the exit handler.
bool claim_exit_handler() noexcept;

// An engine lock held across host code that may be parked (a binding that
// builds a host object holding the lock, and the host's class lets the GIL
// go for core calls): while the guard lives, a park() of this thread
// unlocks it first, so a parked thread never keeps it from the exiting
// thread's last calls (a finalizer that asks for the same object). What
// the lock guards must be whole wherever the thread can park there; a
// waiter then finds it as the parked thread left it. Guards nest; each
// belongs to the thread that made it.
class UnlockIfParked {
 public:
  template <class Lockable>
  explicit UnlockIfParked(Lockable& lock) noexcept : UnlockIfParked(&lock, &unlock_held<Lockable>) {}
  UnlockIfParked(void* held, void (*unlock)(void*)) noexcept;
  ~UnlockIfParked();
  UnlockIfParked(const UnlockIfParked&) = delete;
  UnlockIfParked& operator=(const UnlockIfParked&) = delete;

  // Unlocks what this thread's guards name, innermost first (park()).
  static void unlock_all() noexcept;

 private:
  // The lock was taken in the guard's caller, which the analysis cannot see.
  template <class Lockable>
  QUARRIN_NO_THREAD_SAFETY_ANALYSIS static void unlock_held(void* held) {
    static_cast<Lockable*>(held)->unlock();
  }

  void* held_;
  void (*unlock_)(void*);
  UnlockIfParked* outer_;
};

// Blocks the calling thread for the rest of the process's life. For a
// thread the finalizing host would end: nothing of it is unwound, so
// nothing it holds is released without the lock it needs; the locks its
// UnlockIfParked guards name are unlocked first, and the end's waits
// (begin_exit, wait_core_calls) no longer count it.
[[noreturn]] void park() noexcept;

// The one way the core blocks: every wait on something else (a condition
// variable, another thread's or process's lock, a file lock, a pause, a
// network exchange, another thread's end) is made inside marked_wait, so
// the process's end never waits for a thread that only waits, and a thread
// whose wait ends once the end began parks (wait_begins / wait_ends).
// Outside a core call (an engine thread idling) it only runs the wait.
// tools/wait_rule.sh fails the build's checks on a wait made outside it.
template <class Wait>
decltype(auto) marked_wait(Wait&& wait) {
  Waiting waiting;
  return std::forward<Wait>(wait)();
}

// marked_wait for a wait that returns holding `held` (a condition
// variable's wait reacquires its lock): a thread that parks at the wait's
// end lets go of it first (UnlockIfParked), so the parked thread never
// keeps it from the exiting thread.
template <class Lockable, class Wait>
decltype(auto) marked_wait(Lockable& held, Wait&& wait) {
  UnlockIfParked unlock_if_parked(held);
  Waiting waiting;
  return std::forward<Wait>(wait)();
}

// The wait of a thread the engine starts that never makes a core call and
// never runs host code (the background closer of replaced files): what
// marked_wait does outside a core call, run the wait, without reading this
// thread's state. The state is thread-local data of the core, which glibc
// allocates on a thread's first touch and, when it cannot, ends the whole
// process (common/thread_data.h). Such a thread starts in the middle of
// whichever call first needs it, so that first touch would come at a
// moment nothing chose, racing the call's own allocations; touching none,
// the thread allocates nothing once it runs. Counted by the wait rule as
// marked, for that thread only.
template <class Wait>
decltype(auto) idle_wait(Wait&& wait) {
  return std::forward<Wait>(wait)();
}

}  // namespace quarrin::host_exit
