// Threads kept between calls (WorkerPool), and one call's share of them
// (ParallelFor).
//
// Why kept: glibc gives a thread the thread-local blocks of a library the
// host loaded with dlopen() (the core, libstdc++) on the thread's first
// touch of them, and when it cannot allocate one it ends the whole process
// (status 127, "cannot allocate memory for thread-local data"); nothing in
// the process can catch that. A thread started for every call would meet
// that risk on every call. A kept thread touches what its work touches as
// soon as it starts, so it meets the risk once, then serves call after call.
//
// Thread safety: every member of WorkerPool may be called from any thread.
// A ParallelFor belongs to the thread that made it; the pool's threads run
// its work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <type_traits>

#include "common/after_fork.h"
#include "common/thread_start.h"

namespace quarrin {

class WorkerPool final : after_fork::Resettable {
 public:
  // Work for a thread of the pool: run(arg), then done(arg) once the thread
  // is back among the waiting ones (or bound to end), so that a caller who
  // waits for done() finds the thread ready for its next call. An exception
  // leaving either would end the process (nothing on that thread could
  // catch it), so their type says they throw nothing: the work catches its
  // own failures and hands them to the caller (see ParallelFor).
  struct Job {
    void (*run)(void* arg) noexcept;
    void (*done)(void* arg) noexcept;
    void* arg;
  };
  // Starts a thread as thread_start::start() does (Ending::kJoined): a
  // test's stand-in may refuse, throwing what that throws.
  using Starter = pthread_t (*)(const thread_start::Entry& entry, const void* arg, size_t size);

  // How many threads wait for work at most; the threads beyond it end at
  // the end of the call that had them (trim()). A default batch of embeddings
  // takes 10 threads: 16 keeps them and the threads of a second, smaller
  // call made at the same time. Each waiting thread holds its stack's
  // touched pages and one task of the kernel's; a burst of wider calls in a
  // host that runs for weeks must not leave all its threads behind.
  static constexpr size_t kMaxIdle = 16;

  // The process's pool, made on its first use and never destroyed. Its
  // threads wait on it until the process ends, when the kernel ends them.
  // A static destructor would have to join them at exit: one busy with a
  // request (up to its time-out) or waiting for the interpreter's lock,
  // which a finalizing interpreter never gives back, would hold the exit
  // up for good, and destroying the lock they wait on would pull it from
  // under them. Throws std::bad_alloc (only while it is being made).
  static WorkerPool& process();

  // A pool of its own, for tests: `starter` stands in for the thread start.
  explicit WorkerPool(size_t max_idle = kMaxIdle, Starter starter = &thread_start::start);
  // Tells the waiting threads to end and waits until every thread of the
  // pool has ended, so only for a pool whose users are done with it.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a thread of the pool: the waiting thread that waited
  // least, else a new one, which is past its start when run() returns
  // (common/thread_start.h). False when no thread could be had (its start
  // failed); then nothing runs and the caller does the work itself.
  bool run(const Job& job) noexcept;

  // Ends the waiting threads beyond the bound and waits until each has
  // ended, its thread-local data and stack freed: once the call that had
  // more threads returns, no thread of the pool is still ending, which
  // frees memory as it goes. A waiting thread's stack and state are left
  // as they are. ParallelFor::wait() calls it.
  void trim() noexcept;

  // The threads of the pool, busy or waiting, and the waiting ones.
  size_t threads() const;
  size_t idle_threads() const;

  // A forked child has none of the parent's threads: its pool starts
  // empty and makes its own.
  void reset_in_child() override;

 private:
  struct Slot;
  struct Start;
  static void thread_main(const void* start) noexcept;
  // Runs `job`, then the jobs handed to `slot` while it waits, until the
  // thread is not to be kept.
  void serve(Slot& slot, Job job) noexcept;

  const size_t max_idle_;
  const Starter starter_;
  mutable std::mutex mu_;
  // Signalled when threads_ drops to 0, and when a thread starts waiting
  // in a closing pool.
  std::condition_variable changed_;
  Slot* idle_ = nullptr;              // guarded by mu_: the waiting threads, last come first
  size_t idle_count_ = 0;             // guarded by mu_
  size_t threads_ = 0;                // guarded by mu_: counted from before the start
  bool closing_ = false;              // guarded by mu_
};

// Runs work(i) for every i below n, each once, on up to `workers` threads of
// a pool at once (never more than n), each taking the next i in turn.
// help() lets the calling thread take part: always, when the caller counts
// itself as one of the workers (and asks the pool for one thread fewer),
// else when short_of_threads(): then fewer threads could be had, and with
// none the caller does all the work itself. wait() (or the destructor)
// returns once every thread this call had has finished its share and the
// pool's threads beyond its bound have ended (WorkerPool::trim()).
//
// REQUIRES: work(i) throws nothing (the type is checked), and `work` and
// what it uses outlive the ParallelFor: declare them before it. Callers
// wrap each item in a try/catch that keeps its failure as that item's
// std::exception_ptr, and rethrow it on their own thread after wait().
class ParallelFor {
 public:
  template <class Work>
    requires std::is_nothrow_invocable_v<Work&, size_t>
  ParallelFor(WorkerPool& pool, size_t n, size_t workers, Work& work) noexcept
      : n_(n), work_(&work), call_([](void* w, size_t i) noexcept { (*static_cast<Work*>(w))(i); }) {
    start(pool, workers < n ? workers : n);
  }
  ~ParallelFor() { wait(); }
  ParallelFor(const ParallelFor&) = delete;
  ParallelFor& operator=(const ParallelFor&) = delete;

  bool short_of_threads() const { return short_of_threads_; }
  void help() noexcept { loop(); }
  void wait() noexcept;

 private:
  void start(WorkerPool& pool, size_t wanted) noexcept;
  void loop() noexcept;
  static void run_share(void* self) noexcept;
  static void share_done(void* self) noexcept;

  WorkerPool* pool_ = nullptr;
  const size_t n_;
  void* const work_;
  void (*const call_)(void* work, size_t i) noexcept;
  std::atomic<size_t> next_{0};
  bool short_of_threads_ = false;
  std::mutex mu_;
  std::condition_variable finished_;  // signalled when running_ drops to 0
  size_t running_ = 0;                // guarded by mu_: threads that have not finished their share
};

}  // namespace quarrin
