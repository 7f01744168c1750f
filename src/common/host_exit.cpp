#include "common/host_exit.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "common/after_fork.h"

namespace quarrin::host_exit {

namespace {

// Host calls under way (begun and not ended) on every thread, and whether
// the host began to exit, on which thread. Sequentially consistent, so that
// a thread beginning a host call either sees the exit begun (and declines)
// or is counted before the exit handler reads the count (and is waited for).
std::atomic<long> g_in_flight{0};
std::atomic<bool> g_exiting{false};
std::atomic<std::thread::id> g_exiting_thread{};
std::atomic<bool> g_handler_claimed{false};

// Threads inside a core call (the GIL let go around it) that are not
// waiting (wait_begins()), and whether the process's end began to wait
// for them (wait_core_calls()).
std::atomic<long> g_in_core{0};
std::atomic<bool> g_at_end{false};

// The host calls this thread began and has not ended.
thread_local int t_depth = 0;
// The core calls this thread is inside (nested through host code that
// called the engine again), and the waits it is inside in them.
thread_local int t_core_depth = 0;
thread_local int t_wait_depth = 0;
// What this thread adds to g_in_core now: its call's count, and one for
// each core call nested in host code (a wait) that is under way.
thread_local int t_counted = 0;
// For each nested core call, the waits of the level it was called from
// (restored when it returns there); deeper nesting than this is counted
// with its outer call.
constexpr int kMaxNesting = 32;
thread_local int t_saved_waits[kMaxNesting] = {};
// The innermost lock this thread unlocks if it parks (UnlockIfParked).
thread_local UnlockIfParked* t_unlock_if_parked = nullptr;

// Where the exit handler waits for the count to reach zero.
std::mutex g_mu;
std::condition_variable g_all_ended;

// A forked child has none of the parent's threads: none of their host calls
// is under way there, and the child's own exit is its own.
struct ChildReset final : after_fork::Resettable {
  void reset_in_child() override {
    new (&g_mu) std::mutex;
    new (&g_all_ended) std::condition_variable;
    // The forking thread is the child's only one, and it may be inside a
    // call itself: its own counts carry over, so that they never go below
    // zero when its call ends, and the child's end waits only for it.
    g_in_flight.store(t_depth);
    g_in_core.store(t_counted);
    g_at_end.store(false);
    g_exiting.store(false);
    g_exiting_thread.store(std::thread::id());
  }
};

void leave(std::atomic<long>& count) noexcept {
  if (count.fetch_sub(1) == 1 && g_exiting.load()) {
    // Taken so the waiter cannot miss the notification between its check
    // of the count and its wait.
    { std::lock_guard<std::mutex> guard(g_mu); }
    g_all_ended.notify_all();
  }
}

void count() noexcept {
  g_in_core.fetch_add(1);
  ++t_counted;
}

void uncount() noexcept {
  if (t_counted == 0) return;
  --t_counted;
  leave(g_in_core);
}

}  // namespace

const char* HostExiting::what() const noexcept { return "the host is exiting"; }

bool host_calls_refused() noexcept {
  return g_exiting.load() && g_exiting_thread.load() != std::this_thread::get_id();
}

bool in_host_call() noexcept { return t_depth > 0; }

bool begin_host_call() noexcept {
  g_in_flight.fetch_add(1);
  if (host_calls_refused()) {
    leave(g_in_flight);
    return false;
  }
  // Host code in a core call counts as a wait for the process's end: the
  // thread needs the interpreter's lock to go on, and after the host
  // finalized it only parks there.
  if (++t_depth == 1) wait_begins();
  return true;
}

void end_host_call() noexcept {
  leave(g_in_flight);
  if (--t_depth == 0) wait_ends();  // parks where the process's end began
}

void begin_exit(std::chrono::milliseconds limit) noexcept {
  g_exiting_thread.store(std::this_thread::get_id());
  g_exiting.store(true);
  // A host call that outlasts the limit (one blocked on a stream nobody
  // reads) does not hold the exit up for good; the thread is parked if the
  // host ends it later.
  std::unique_lock<std::mutex> guard(g_mu);
  g_all_ended.wait_for(guard, limit, [] { return g_in_flight.load() == 0; });
}

bool exit_begun() noexcept { return g_exiting.load(); }

void end_exit() noexcept {
  if (g_at_end.load()) return;
  g_exiting.store(false);
  g_exiting_thread.store(std::thread::id());
}

void enter_core() noexcept {
  const int level = t_core_depth++;
  if (level == 0) {
    count();
    return;
  }
  if (level >= kMaxNesting) return;
  // A core call from host code in the middle of another (a wait): it
  // computes, so the end waits for it as for any call, until it returns
  // into the host code.
  t_saved_waits[level] = t_wait_depth;
  if (t_wait_depth > 0) {
    t_wait_depth = 0;
    count();
  }
}

void leave_core() noexcept {
  const int level = --t_core_depth;
  if (level == 0) {
    uncount();
    t_wait_depth = 0;
    return;
  }
  if (level >= kMaxNesting || t_saved_waits[level] == 0) return;
  t_wait_depth = t_saved_waits[level];
  uncount();
}

void hand_core() noexcept { g_in_core.fetch_add(1); }

void adopt_core() noexcept {
  if (t_core_depth++ == 0) {
    ++t_counted;
  } else {
    leave(g_in_core);  // already counted with the call this thread is in
  }
}

void drop_handed() noexcept { leave(g_in_core); }

bool in_core_call() noexcept { return t_core_depth > 0; }

KeptSignal& kept_signal() noexcept {
  // Trivially destructible: a thread that ends keeps its references, as
  // nothing may release them without the interpreter's lock.
  static thread_local constinit KeptSignal kept;
  return kept;
}

void wait_begins() noexcept {
  if (t_core_depth > 0 && t_wait_depth++ == 0) uncount();
}

void wait_ends() noexcept {
  if (t_core_depth == 0 || --t_wait_depth > 0) return;
  count();
  // Counted again before the end's flag is read: either the end sees this
  // thread's count and waits for its call, or this thread sees the end and
  // never goes on into what the process's exit destroys.
  if (g_at_end.load()) park();  // which leaves the count again
}

void wait_core_calls(std::chrono::milliseconds limit) noexcept {
  // Also where the host's exit handlers were never run (a host that
  // cleared them): the count's last step notifies only during an exit.
  g_exiting.store(true);
  g_at_end.store(true);
  std::unique_lock<std::mutex> guard(g_mu);
  g_all_ended.wait_for(guard, limit, [] { return g_in_core.load() == 0; });
}

bool claim_exit_handler() noexcept {
  if (g_handler_claimed.exchange(true)) return false;
  // Registered once for the process's life; a failure to register only
  // leaves a child with the parent's count, which the limit bounds.
  try {
    new ChildReset;
  } catch (const std::bad_alloc&) {
  }
  return true;
}

UnlockIfParked::UnlockIfParked(void* held, void (*unlock)(void*)) noexcept
    : held_(held), unlock_(unlock), outer_(t_unlock_if_parked) {
  t_unlock_if_parked = this;
}

UnlockIfParked::~UnlockIfParked() { t_unlock_if_parked = outer_; }

void UnlockIfParked::unlock_all() noexcept {
  // Innermost first, as the thread's frames would have released them.
  for (UnlockIfParked* guard = t_unlock_if_parked; guard != nullptr; guard = guard->outer_) {
    guard->unlock_(guard->held_);
  }
  t_unlock_if_parked = nullptr;
}

void park() noexcept {
  UnlockIfParked::unlock_all();
  // A parked thread uses nothing again, wherever it parks (in host code in
  // the middle of a call too): the end's waits no longer count it.
  for (; t_depth > 0; --t_depth) leave(g_in_flight);
  while (t_counted > 0) uncount();
  t_core_depth = 0;
  t_wait_depth = 0;
  // As the host itself parks such a thread from 3.14 on.
  for (;;) ::pause();
}

}  // namespace quarrin::host_exit
