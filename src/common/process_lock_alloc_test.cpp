// What a failed allocation leaves of the engine's locks: a lock not taken
// is free for everyone, and a forked child makes its clean lock state with
// memory gone (its handler runs inside fork(), where nothing may throw).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/after_fork.h"
#include "common/file_hold.h"
#include "common/file_io.h"
#include "common/process_lock.h"
#include "common/testing/failing_alloc.h"
#include "common/testing/temp_folder.h"

namespace quarrin {
namespace {

using test_support::FailingAllocations;
using test_support::FailMode;
using test_support::for_each_failed_allocation;
using test_support::TempFolder;

// Whether another thread takes `path`'s lock without waiting.
bool other_thread_takes(const std::string& path) {
  bool taken = false;
  std::thread other([&] {
    ProcessLock lock(path, ProcessLock::Target::kFolder);
    taken = lock.try_lock_for_seconds(0);
    if (taken) lock.unlock();
  });
  other.join();
  return taken;
}

class ProcessLockAllocation : public ::testing::TestWithParam<FailMode> {};

TEST_P(ProcessLockAllocation, ALockThatFailedIsFreeForOthers) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock_alloc");
  // Another object over the root keeps its lock's state alive between runs,
  // as the stores of a host do.
  ProcessLock keeper(root.path(), ProcessLock::Target::kFolder);
  keeper.lock();
  keeper.unlock();
  // A thread of its own: it starts holding nothing, with nothing reserved.
  std::thread([&] {
    const size_t runs = for_each_failed_allocation(
        GetParam(),
        [&] {
          ProcessLock lock(root.path(), ProcessLock::Target::kFolder);
          lock.lock();
          lock.unlock();
        },
        [&](bool) { EXPECT_TRUE(other_thread_takes(root.path())); });
    EXPECT_GT(runs, 0u);
  }).join();
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcessLockAllocation, ::testing::Values(FailMode::kOnlyNth, FailMode::kFromNth));

TEST(AfterForkAllocation, AChildStartsItsStateWithoutAllocating) {
  using Registry = std::map<int, int>;
  static auto* registry = new after_fork::PerProcess<Registry>;  // never destroyed, as the engine's
  {
    std::lock_guard<std::mutex> guard(registry->mu());
    registry->map()[1] = 1;
  }
  // The process's budget of file holds, which its child starts afresh too.
  TempFolder folder("after_fork_alloc");
  const std::string path = folder.path() + "/held";
  files::write_file_atomic(path, "x");
  files::FileHold hold = files::FileHold::of(path, *files::identity(path));
  ASSERT_TRUE(hold.held());

  pid_t pid = -1;
  {
    // The child inherits the forking thread's countdown: nothing allocates there.
    FailingAllocations failing(0, FailMode::kFromNth);
    pid = ::fork();
    if (pid == 0) {
      std::lock_guard<std::mutex> guard(registry->mu());
      ::_exit(registry->map().empty() ? 0 : 1);
    }
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quarrin
