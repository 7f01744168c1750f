// The one way the engine starts a thread of its own.
//
// A call that starts a thread returns only once the new thread is past its
// start, as the host's threading.Thread.start() does: the C library's start
// of the thread is over, and so is any preloaded runtime's (a sanitizer's
// takes its allocator's lock there to learn the thread's stack), and so is
// the thread's own preparation. A host may fork as soon as the call
// returns, and it cannot know of a thread the engine started: one still in
// its start at the fork may hold a lock of an allocator that does not take
// its locks across fork() (glibc's malloc does; the sanitizers' runtime of
// GCC 12 and other allocators a host may preload need not), and the child
// then waits on that lock for good at its first allocation of the kind.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <type_traits>

namespace quarrin::thread_start {

// How a thread's end is settled: kJoined, by join() (the thread's stack and
// thread-local blocks are freed there, on the joining thread); kDetached,
// by the thread itself as it ends.
enum class Ending { kJoined, kDetached };

// What a new thread runs: prepare(), on the new thread before the start
// returns to the starter (null for nothing), then body(arg) with the
// thread's own copy of the start's argument, which lives as long as the
// thread. An exception leaving either would end the process (nothing on
// that thread could catch it), so their type says they throw nothing.
struct Entry {
  const char* name;  // the thread's name for `top -H` and /proc/PID/task: at most 15 bytes
  void (*prepare)() noexcept;
  void (*body)(const void* arg) noexcept;
  Ending ending;
};

// The most bytes an argument may have: it is copied onto the new thread's
// stack, so a start allocates nothing of its own.
inline constexpr size_t kArgBytes = 4 * sizeof(void*);

// Starts a thread that runs `entry` with a copy of the `size` bytes at
// `arg` (of a trivially copyable object; more than kArgBytes throws
// std::length_error), and returns once the thread ran entry.prepare and
// goes on into entry.body. Throws std::system_error when the system
// refuses a thread (std::bad_alloc if even that error cannot be made);
// then no thread was started.
pthread_t start(const Entry& entry, const void* arg, size_t size);

template <class Arg>
  requires std::is_trivially_copyable_v<Arg> && (sizeof(Arg) <= kArgBytes) &&
           (alignof(Arg) <= alignof(std::max_align_t))
pthread_t start(const Entry& entry, const Arg& arg) {
  return start(entry, &arg, sizeof arg);
}

// Waits until `thread`, started with Ending::kJoined, has ended, and frees
// what it held. A marked wait (common/host_exit.h).
void join(pthread_t thread) noexcept;

}  // namespace quarrin::thread_start
