#include "common/after_fork.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>

namespace quarrin::after_fork {

namespace {

// The registered objects, a list through their own links (so registering
// allocates nothing); guarded by list_mu().
Resettable* g_first = nullptr;

std::mutex& list_mu() {
  static auto* mu = new std::mutex;  // never destroyed: used until exit
  return *mu;
}

// Held by NoFork, and taken before list_mu() by the forking thread: a
// NoFork may register objects.
std::mutex& gate_mu() {
  static auto* mu = new std::mutex;  // never destroyed: used until exit
  return *mu;
}

// Held across fork() so the child's copy of the list is whole; only
// pointer updates run under it.
void prepare() {
  gate_mu().lock();
  list_mu().lock();
}
void in_parent() {
  list_mu().unlock();
  gate_mu().unlock();
}
void in_child() { reset_all_in_child(); }

void register_handlers() {
  static const bool once = [] {
    // The handlers run inside fork(), where nothing may allocate or throw:
    // the mutexes they take are made now.
    gate_mu();
    list_mu();
    if (::pthread_atfork(&prepare, &in_parent, &in_child) != 0) throw std::bad_alloc();  // its one failure
    return true;
  }();
  (void)once;
}

// Bumped in the child only, where one thread runs: no other reader yet.
std::atomic<unsigned> g_generation{0};

// The handlers are in place from the core's load, before any thread of the
// host can be inside the core: generation() counts every fork from then on.
// A load that cannot register them leaves it to the first Resettable.
[[maybe_unused]] const bool g_handlers_at_load = [] {
  try {
    register_handlers();
  } catch (const std::bad_alloc&) {
  }
  return true;
}();

}  // namespace

unsigned generation() noexcept { return g_generation.load(std::memory_order_relaxed); }

void reset_all_in_child() {
  g_generation.fetch_add(1, std::memory_order_relaxed);
  // The child's copy of the mutex is held by the forking thread, whose
  // thread id there differs from the mutex's record of it: start it afresh.
  new (&list_mu()) std::mutex;
  new (&gate_mu()) std::mutex;
  for (Resettable* r = g_first; r != nullptr; r = r->next_) r->reset_in_child();
}

// How many NoFork scopes the calling thread is in: an inner one (a lock
// descriptor closed while another is opened) takes nothing.
thread_local int t_no_fork_depth = 0;

NoFork::NoFork() {
  if (t_no_fork_depth++ > 0) return;
  register_handlers();
  gate_mu().lock();
}

NoFork::~NoFork() {
  if (--t_no_fork_depth == 0) gate_mu().unlock();
}

Resettable::Resettable() {
  register_handlers();
  std::lock_guard<std::mutex> guard(list_mu());
  next_ = g_first;
  if (g_first != nullptr) g_first->prev_ = this;
  g_first = this;
}

Resettable::~Resettable() {
  std::lock_guard<std::mutex> guard(list_mu());
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    g_first = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
}

}  // namespace quarrin::after_fork
