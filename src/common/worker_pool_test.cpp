#include "common/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <latch>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quarrin {
namespace {

// What one ParallelFor did: how often each item ran, on which threads, and
// the most items running at once.
struct Record {
  explicit Record(size_t n) : runs(n) {}
  std::vector<std::atomic<int>> runs;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::mutex mu;
  std::set<std::thread::id> threads;  // guarded by mu
  std::set<std::string> names;        // guarded by mu

  void item(size_t i) noexcept {
    const int now = ++running;
    for (int most = most_at_once.load(); now > most && !most_at_once.compare_exchange_weak(most, now);) {
    }
    ++runs[i];
    char name[16] = "";
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    {
      std::lock_guard<std::mutex> lock(mu);
      threads.insert(std::this_thread::get_id());
      names.insert(name);
    }
    --running;
  }
  bool each_ran_once() const {
    for (const std::atomic<int>& r : runs) {
      if (r.load() != 1) return false;
    }
    return true;
  }
};

// Runs the record's items on `workers` threads of `pool`, the caller
// helping when short of threads, as the embedding client does. The items
// wait until every thread has been asked for, so none is back waiting in
// the pool before the last is asked for: the call has exactly as many
// threads as it could get.
void run_items(WorkerPool& pool, Record& record, size_t workers, bool* short_of_threads = nullptr) {
  std::latch asked(1);
  auto work = [&](size_t i) noexcept {
    asked.wait();
    record.item(i);
  };
  ParallelFor run(pool, record.runs.size(), workers, work);
  asked.count_down();
  if (short_of_threads != nullptr) *short_of_threads = run.short_of_threads();
  if (run.short_of_threads()) run.help();
}

// Counts the starts, and throws as std::thread's constructor can once the
// allowed number of starts is used up.
std::atomic<int> g_starts{0};
std::atomic<int> g_starts_allowed{1 << 30};
std::atomic<bool> g_throw_bad_alloc{true};

pthread_t counted_start(const thread_start::Entry& entry, const void* arg, size_t size) {
  if (g_starts_allowed.fetch_sub(1) <= 0) {
    if (g_throw_bad_alloc) throw std::bad_alloc();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  ++g_starts;
  return thread_start::start(entry, arg, size);
}

// Counts the pool's threads that have ended, by a thread-local object whose
// destructor runs in the thread's end, after its last share.
std::atomic<int> g_ended{0};
struct CountsEnd {
  ~CountsEnd() { ++g_ended; }
};
thread_local CountsEnd t_counts_end;

TEST(WorkerPool, EveryItemRunsOnceOnAtMostItsWorkers) {
  struct Case {
    size_t items;
    size_t workers;
  };
  const Case cases[] = {{0, 4}, {1, 1}, {8, 1}, {8, 3}, {5, 20}};
  WorkerPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items, " + std::to_string(c.workers) + " workers");
    Record record(c.items);
    bool short_of_threads = true;
    run_items(pool, record, c.workers, &short_of_threads);
    EXPECT_FALSE(short_of_threads);
    EXPECT_TRUE(record.each_ran_once());
    const size_t most = std::min(c.items, c.workers);
    EXPECT_LE(static_cast<size_t>(record.most_at_once.load()), most);
    EXPECT_LE(record.threads.size(), most);
    // The pool's threads did the work, not the caller.
    EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 0u);
    if (c.items > 0) {
      EXPECT_EQ(record.names, std::set<std::string>{"quarrin-worker"});
    }
  }
}

TEST(WorkerPool, ThreadsAreKeptBetweenCalls) {
  g_starts = 0;
  g_starts_allowed = 1 << 30;
  WorkerPool pool(WorkerPool::kMaxIdle, &counted_start);
  for (int call = 0; call < 20; ++call) {
    Record record(6);
    run_items(pool, record, 3);
    ASSERT_TRUE(record.each_ran_once());
    // Back to waiting before the call returned: the next call starts none.
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(pool.idle_threads(), 3u);
  }
  EXPECT_EQ(g_starts.load(), 3);
}

// Runs `workers` items at once on as many threads of `pool`: each item
// waits for the others, so every thread the call asks for gets one. Each
// thread makes its CountsEnd, so its end counts.
void run_all_at_once(WorkerPool& pool, size_t workers) {
  std::latch all_in(static_cast<std::ptrdiff_t>(workers));
  Record record(workers);
  auto work = [&](size_t i) noexcept {
    (void)&t_counts_end;
    all_in.arrive_and_wait();
    record.item(i);
  };
  {
    ParallelFor run(pool, workers, workers, work);
    ASSERT_FALSE(run.short_of_threads());
  }
  EXPECT_TRUE(record.each_ran_once());
  EXPECT_EQ(record.threads.size(), workers);
}

TEST(WorkerPool, ThreadsBeyondTheIdleBoundHaveEndedWhenTheCallReturns) {
  WorkerPool pool(/*max_idle=*/2);
  g_ended = 0;
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    run_all_at_once(pool, 5);
    // Over, not ending: the three threads beyond the bound ran their
    // thread-local destructors before the call returned.
    EXPECT_EQ(g_ended.load(), 3 * call);
    EXPECT_EQ(pool.threads(), 2u);
    EXPECT_EQ(pool.idle_threads(), 2u);
  }
}

TEST(WorkerPool, DestroyingThePoolEndsEveryThread) {
  g_ended = 0;
  {
    WorkerPool pool;
    run_all_at_once(pool, 4);
    EXPECT_EQ(g_ended.load(), 0);
    EXPECT_EQ(pool.threads(), 4u);
  }
  EXPECT_EQ(g_ended.load(), 4);
}

TEST(WorkerPool, CallerDoesTheWorkOfThreadsThatCouldNotStart) {
  struct Case {
    bool bad_alloc;
    int starts;
  };
  const Case cases[] = {{true, 0}, {false, 0}, {true, 2}, {false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bad_alloc ? "std::bad_alloc" : "std::system_error") + " after " +
                 std::to_string(c.starts) + " starts");
    g_throw_bad_alloc = c.bad_alloc;
    g_starts_allowed = c.starts;
    WorkerPool pool(WorkerPool::kMaxIdle, &counted_start);
    Record record(40);
    bool short_of_threads = false;
    run_items(pool, record, 5, &short_of_threads);
    EXPECT_TRUE(short_of_threads);
    EXPECT_TRUE(record.each_ran_once());
    EXPECT_LE(record.most_at_once.load(), c.starts + 1);
    EXPECT_EQ(pool.threads(), static_cast<size_t>(c.starts));
    if (c.starts == 0) {
      EXPECT_EQ(record.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(WorkerPool, ForkedChildStartsWithoutThreadsAndMakesItsOwn) {
  WorkerPool pool;
  Record before(4);
  run_items(pool, before, 4);
  ASSERT_EQ(pool.idle_threads(), 4u);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child: no gtest assertions, only its exit status.
    int status = pool.threads() == 0 ? 0 : 1;
    Record record(8);
    bool short_of_threads = true;
    run_items(pool, record, 3, &short_of_threads);
    if (short_of_threads || !record.each_ran_once() || pool.threads() != 3 || pool.idle_threads() != 3) status |= 2;
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pool.idle_threads(), 4u);  // the parent's are untouched
}

}  // namespace
}  // namespace quarrin
