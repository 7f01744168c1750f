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

// Core calls under way (the GIL let go around them) on every thread.
std::atomic<long> g_in_core{0};

// The host calls this thread began and has not ended.
thread_local int t_depth = 0;

// Where the exit handler waits for the count to reach zero.
std::mutex g_mu;
std::condition_variable g_all_ended;

// A forked child has none of the parent's threads: none of their host calls
// is under way there, and the child's own exit is its own.
struct ChildReset final : after_fork::Resettable {
  void reset_in_child() override {
    new (&g_mu) std::mutex;
    new (&g_all_ended) std::condition_variable;
    g_in_flight.store(0);
    g_in_core.store(0);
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

}  // namespace

HostExiting::HostExiting() : std::runtime_error("the host is exiting") {}
HostExiting::~HostExiting() = default;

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
  ++t_depth;
  return true;
}

void end_host_call() noexcept {
  --t_depth;
  leave(g_in_flight);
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

void enter_core() noexcept { g_in_core.fetch_add(1); }

void leave_core() noexcept { leave(g_in_core); }

void wait_core_calls(std::chrono::milliseconds limit) noexcept {
  // Also where the host's exit handlers were never run (a host that
  // cleared them): the count's last step notifies only during an exit.
  g_exiting.store(true);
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

void park() noexcept {
  // As the host itself parks such a thread from 3.14 on.
  for (;;) ::pause();
}

}  // namespace quarrin::host_exit
