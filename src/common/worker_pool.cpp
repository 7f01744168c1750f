#include "common/worker_pool.h"

#include <pthread.h>

#include <exception>
#include <new>

#include "common/host_exit.h"
#include "common/lazy_value.h"
#include "common/thread_data.h"

namespace quarrin {

// A thread's place in the pool while it waits for work. It lives on the
// thread's stack.
struct WorkerPool::Slot {
  std::condition_variable wake;
  const pthread_t self = ::pthread_self();  // for the join of trim() and the destructor
  // Guarded by the pool's mu_: the work handed over, whether the thread is
  // to end instead, and the next waiting thread.
  Job job{};
  bool handed = false;
  bool leave = false;
  Slot* next = nullptr;
};

// What a new thread is to do first, copied onto its stack by the start.
struct WorkerPool::Start {
  WorkerPool* pool;
  Job job;
};

namespace {

// Touches, as the thread starts, the thread-local blocks its work will
// touch (see the header for why): libstdc++'s exception globals, which
// every throw and catch uses, the core's own block, and the core's
// thread-local objects with destructors (the record of held locks that a
// save of the embedding cache uses, the regex scratch). Before the start
// returns, so these allocations are over before the call that started the
// thread does anything else.
void prepare_thread() noexcept { thread_data::touch(); }

}  // namespace

WorkerPool& WorkerPool::process() {
  static constinit LazyValue<WorkerPool> pool;  // never destroyed: see the header
  return pool.get([] { return WorkerPool(); });
}

WorkerPool::WorkerPool(size_t max_idle, Starter starter) : max_idle_(max_idle), starter_(starter) {}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mu_);
  closing_ = true;
  for (;;) {
    if (Slot* slot = idle_) {
      idle_ = slot->next;
      --idle_count_;
      slot->leave = true;
      const pthread_t thread = slot->self;
      slot->wake.notify_one();  // under the lock, as in run()
      lock.unlock();
      thread_start::join(thread);
      lock.lock();
    } else if (threads_ == 0) {
      return;
    } else {
      // A thread still finishing its last job comes to wait, or a start
      // that failed counts itself out.
      host_exit::marked_wait(lock, [&] { changed_.wait(lock, [this] { return idle_ != nullptr || threads_ == 0; }); });
    }
  }
}

bool WorkerPool::run(const Job& job) noexcept {
  {
    std::lock_guard<std::mutex> lock(mu_);
    host_exit::hand_core();
    if (Slot* slot = idle_) {
      idle_ = slot->next;
      --idle_count_;
      slot->job = job;
      slot->handed = true;
      // Under the lock: the slot lives on its thread's stack, which may end
      // as soon as the thread can take the lock again.
      slot->wake.notify_one();
      return true;
    }
    if (closing_) {
      host_exit::drop_handed();
      return false;
    }
    ++threads_;
  }
  static constexpr thread_start::Entry kEntry{"quarrin-worker", &prepare_thread, &thread_main,
                                              thread_start::Ending::kJoined};
  const Start start{this, job};
  try {
    starter_(kEntry, &start, sizeof start);
    return true;
  } catch (const std::exception&) {  // std::system_error, std::bad_alloc: no thread
  }
  host_exit::drop_handed();
  std::lock_guard<std::mutex> lock(mu_);
  if (--threads_ == 0) changed_.notify_all();
  return false;
}

void WorkerPool::trim() noexcept {
  for (;;) {
    pthread_t thread;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Slot* slot = idle_;
      if (slot == nullptr || idle_count_ <= max_idle_) return;
      idle_ = slot->next;
      --idle_count_;
      slot->leave = true;
      thread = slot->self;
      slot->wake.notify_one();  // under the lock, as in run()
    }
    thread_start::join(thread);
  }
}

void WorkerPool::thread_main(const void* start) noexcept {
  const Start& first = *static_cast<const Start*>(start);
  Slot slot;
  first.pool->serve(slot, first.job);
}

void WorkerPool::serve(Slot& slot, Job job) noexcept {
  for (;;) {
    // Counted as a core call of its own: the process's end waits for a
    // share of a call that computes, not for one that waits
    // (common/host_exit.h), whatever its caller is doing meanwhile.
    host_exit::adopt_core();  // counted since its hand-off (run())
    job.run(job.arg);
    host_exit::leave_core();
    {
      // Back among the waiting threads before done(): a call that waited
      // for its threads and calls again at once finds them waiting, and
      // starts none; and the call's trim() finds every thread it had.
      std::lock_guard<std::mutex> lock(mu_);
      slot.handed = false;
      slot.next = idle_;
      idle_ = &slot;
      ++idle_count_;
      if (closing_) changed_.notify_all();
    }
    job.done(job.arg);
    // From here until the next job the thread only waits: it allocates
    // nothing, so a fork after the call returned meets no allocator lock
    // of this thread's.
    std::unique_lock<std::mutex> lock(mu_);
    host_exit::marked_wait(lock, [&] { slot.wake.wait(lock, [&] { return slot.handed || slot.leave; }); });
    if (slot.leave) {
      // Taken off the list by trim() or the destructor, which joins this
      // thread. Under the lock: once it is released a closing pool may be
      // destroyed.
      if (--threads_ == 0) changed_.notify_all();
      return;
    }
    job = slot.job;
  }
}

size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

size_t WorkerPool::idle_threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_count_;
}

void WorkerPool::reset_in_child() {
  // The parent's threads do not exist here, and one of them may have held
  // the lock at the fork: the child starts with a free lock and no threads.
  // What the parent's slots were is left untouched (it is on their stacks).
  new (&mu_) std::mutex;
  new (&changed_) std::condition_variable;
  idle_ = nullptr;
  idle_count_ = 0;
  threads_ = 0;
}

void ParallelFor::start(WorkerPool& pool, size_t wanted) noexcept {
  pool_ = &pool;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = wanted;  // counted first: a thread may finish before run() returns
  }
  const WorkerPool::Job share{&run_share, &share_done, this};
  for (size_t k = 0; k < wanted; ++k) {
    if (!pool.run(share)) {
      std::lock_guard<std::mutex> lock(mu_);
      running_ -= wanted - k;
      short_of_threads_ = true;
      return;
    }
  }
}

void ParallelFor::loop() noexcept {
  for (size_t i = next_.fetch_add(1); i < n_; i = next_.fetch_add(1)) call_(work_, i);
}

void ParallelFor::run_share(void* self) noexcept { static_cast<ParallelFor*>(self)->loop(); }

void ParallelFor::share_done(void* self) noexcept {
  auto* call = static_cast<ParallelFor*>(self);
  std::lock_guard<std::mutex> lock(call->mu_);
  // Under the lock: once it is released, wait() may return and the caller
  // end the ParallelFor.
  if (--call->running_ == 0) call->finished_.notify_all();
}

void ParallelFor::wait() noexcept {
  // The shares count themselves while they run (WorkerPool::serve).
  {
    std::unique_lock<std::mutex> lock(mu_);
    host_exit::marked_wait(lock, [&] { finished_.wait(lock, [this] { return running_ == 0; }); });
  }
  pool_->trim();
}

}  // namespace quarrin
