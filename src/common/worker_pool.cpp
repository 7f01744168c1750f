#include "common/worker_pool.h"

#include <pthread.h>

#include <exception>
#include <new>
#include <thread>

#include "common/host_exit.h"
#include "common/lazy_value.h"
#include "common/thread_data.h"

namespace quarrin {

// A thread's place in the pool while it waits for work.
struct WorkerPool::Slot {
  std::condition_variable wake;
  // Guarded by the pool's mu_: the work handed over, and the next waiting
  // thread.
  Job job{};
  bool handed = false;
  Slot* next = nullptr;
};

// What a new thread is to do first, handed over through the start.
struct WorkerPool::Start {
  WorkerPool* pool;
  Job job;
};

namespace {

// Touches, as the thread starts, the thread-local blocks its work will
// touch (see the header for why), and names the thread for a reader of
// `top -H` or /proc/PID/task.
void prepare_thread() noexcept {
  ::pthread_setname_np(::pthread_self(), "quarrin-worker");
  // libstdc++'s exception globals, which every throw and catch uses, the
  // core's own block, and the core's thread-local objects with destructors
  // (the record of held locks that a save of the embedding cache uses, the
  // regex scratch).
  thread_data::touch();
}

}  // namespace

WorkerPool& WorkerPool::process() {
  static constinit LazyValue<WorkerPool> pool;  // never destroyed: see the header
  return pool.get([] { return WorkerPool(); });
}

void WorkerPool::start_detached(void (*body)(void* start) noexcept, void* start) {
  std::thread(body, start).detach();
}

WorkerPool::WorkerPool(size_t max_idle, Starter starter) : max_idle_(max_idle), starter_(starter) {}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mu_);
  closing_ = true;
  for (Slot* slot = idle_; slot != nullptr; slot = slot->next) slot->wake.notify_one();
  idle_ = nullptr;
  idle_count_ = 0;
  host_exit::marked_wait(lock, [&] { all_left_.wait(lock, [this] { return threads_ == 0; }); });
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
  if (auto* start = new (std::nothrow) Start{this, job}) {
    try {
      starter_(&thread_main, start);
      return true;
    } catch (const std::exception&) {  // std::system_error, std::bad_alloc: no thread
      delete start;
    }
  }
  host_exit::drop_handed();
  std::lock_guard<std::mutex> lock(mu_);
  if (--threads_ == 0) all_left_.notify_all();
  return false;
}

void WorkerPool::thread_main(void* start) noexcept {
  const Start first = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  prepare_thread();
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
    bool kept;
    {
      std::lock_guard<std::mutex> lock(mu_);
      kept = !closing_ && idle_count_ < max_idle_;
      if (kept) {
        slot.handed = false;
        slot.next = idle_;
        idle_ = &slot;
        ++idle_count_;
      } else if (--threads_ == 0) {
        // Under the lock: once it is released a closing pool may be
        // destroyed; done() below touches only the job's own state.
        all_left_.notify_all();
      }
    }
    // Settled first (waiting, or counted out): a call that waited for its
    // threads and calls again at once finds them waiting, and starts none.
    job.done(job.arg);
    if (!kept) return;
    std::unique_lock<std::mutex> lock(mu_);
    host_exit::marked_wait(lock, [&] { slot.wake.wait(lock, [&] { return slot.handed || closing_; }); });
    if (!slot.handed) {
      // The pool is closing and took the slot off its list. Under the lock,
      // as above.
      if (--threads_ == 0) all_left_.notify_all();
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
  new (&all_left_) std::condition_variable;
  idle_ = nullptr;
  idle_count_ = 0;
  threads_ = 0;
}

void ParallelFor::start(WorkerPool& pool, size_t wanted) noexcept {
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
  std::unique_lock<std::mutex> lock(mu_);
  host_exit::marked_wait(lock, [&] { finished_.wait(lock, [this] { return running_ == 0; }); });
}

}  // namespace quarrin
