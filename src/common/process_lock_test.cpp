#include "common/process_lock.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/errors.h"
#include "common/store_lock.h"
#include "common/testing/temp_folder.h"
#include "common/thread_annotations.h"

namespace quarrin {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::TempFolder;

// Runs `body` in a forked child and answers its exit status (the child's
// answer), or -1 when it did not exit normally.
template <class Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether another thread of this process can take `path`'s lock within
// `seconds`.
bool other_thread_takes(const std::string& path, double seconds) {
  bool taken = false;
  std::thread other([&] {
    ProcessLock lock(path, ProcessLock::Target::kFolder);
    taken = lock.try_lock_for_seconds(seconds);
    if (taken) lock.unlock();
  });
  other.join();
  return taken;
}

TEST(ProcessLock, IsReentrantForTheThreadThatHoldsIt) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  ProcessLock outer(root.path(), ProcessLock::Target::kFolder);
  ProcessLock inner(root.path(), ProcessLock::Target::kFolder);
  outer.lock();
  ASSERT_TRUE(inner.try_lock_for_seconds(0));  // no wait on itself
  inner.unlock();
  // Still held after the inner release, by this thread only.
  EXPECT_FALSE(other_thread_takes(root.path(), 0.05));
  outer.unlock();
  EXPECT_TRUE(other_thread_takes(root.path(), 1));
}

TEST(ProcessLock, TwoSpellingsOfOneFolderShareTheLock) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  const std::string data = root.path() + "/data";
  ASSERT_EQ(::mkdir(data.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((data + "/x").c_str(), 0777), 0);
  const std::string link = root.path() + "/link";
  ASSERT_EQ(::symlink(data.c_str(), link.c_str()), 0);

  ProcessLock plain(data, ProcessLock::Target::kFolder);
  plain.lock();
  // The folder's identity decides, not the text: "x/.." and a link to the
  // folder name the same lock.
  EXPECT_FALSE(other_thread_takes(data + "/x/..", 0.05));
  EXPECT_FALSE(other_thread_takes(link, 0.05));
  EXPECT_FALSE(other_thread_takes(link + "/.", 0.05));
  plain.unlock();
  EXPECT_TRUE(other_thread_takes(data + "/x/..", 1));
}

TEST(ProcessLock, AForkedChildIsExcludedWhileTheParentHoldsIt) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  ProcessLock parent(root.path(), ProcessLock::Target::kFolder);
  parent.lock();
  // The child's descriptor is its own: the one inherited from the parent
  // would share the parent's lock.
  EXPECT_EQ(in_child([&] {
              ProcessLock child(root.path(), ProcessLock::Target::kFolder);
              return child.try_lock_for_seconds(0.1) ? 1 : 0;
            }),
            0);
  // Even the parent's own object, used in the child, is the child's.
  EXPECT_EQ(in_child([&] {
              return parent.try_lock_for_seconds(0.1) ? 1 : 0;
            }),
            0);
  parent.unlock();
  EXPECT_EQ(in_child([&] {
              ProcessLock child(root.path(), ProcessLock::Target::kFolder);
              if (!child.try_lock_for_seconds(5)) return 0;
              child.unlock();
              return 1;
            }),
            1);
}

TEST(ProcessLock, TryLockForTimesOutWhileAnotherProcessHoldsItAndWinsWhenItDies) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ProcessLock held(root.path(), ProcessLock::Target::kFolder);
    held.lock();
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    if (::read(done[0], &byte, 1) != 1) ::_exit(2);
    ::_exit(0);  // dies holding it: the system lets it go
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ProcessLock waiting(root.path(), ProcessLock::Target::kFolder);
  const auto start = Clock::now();
  EXPECT_FALSE(waiting.try_lock_for_seconds(0.2));
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.2);
  ASSERT_EQ(::write(done[1], &byte, 1), 1);
  EXPECT_TRUE(waiting.try_lock_for_seconds(10));
  waiting.unlock();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(ProcessLock, AFileTargetIsMadeEmptyWhenMissingAndAFifoThereIsRefused) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  const std::string file = root.path() + "/.vectors.lock";
  ProcessLock lock(file, ProcessLock::Target::kFile);
  lock.lock();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(in_child([&] {
              ProcessLock child(file, ProcessLock::Target::kFile);
              return child.try_lock_for_seconds(0.1) ? 1 : 0;
            }),
            0);
  lock.unlock();

  // A FIFO at the lock file's place does not block the open, and is
  // refused rather than locked around in-process only.
  const std::string fifo = root.path() + "/.other.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ProcessLock odd(fifo, ProcessLock::Target::kFile);
  try {
    odd.try_lock_for_seconds(1);
    FAIL() << "a FIFO was locked";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EINVAL);
    EXPECT_EQ(e.filename(), fifo);
  }
}

TEST(StoreLock, TakesTheProcessLockOnItsFirstAcquisitionOnly) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  StoreLock store(root.path(), ProcessLock::Target::kFolder);
  store.lock();
  store.lock();
  store.unlock();
  EXPECT_EQ(in_child([&] {
              ProcessLock child(root.path(), ProcessLock::Target::kFolder);
              return child.try_lock_for_seconds(0.1) ? 1 : 0;
            }),
            0);
  store.unlock();
  EXPECT_EQ(in_child([&] {
              ProcessLock child(root.path(), ProcessLock::Target::kFolder);
              return child.try_lock_for_seconds(5) ? 1 : 0;
            }),
            1);
}

// Holds `lock` on a thread of its own until release() (for a fork taken
// while another thread holds a lock).
template <class Lock>
class HeldElsewhere {
 public:
  explicit HeldElsewhere(Lock& lock) : thread_([this, &lock] {
    lock.lock();
    held_ = true;
    while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.unlock();
  }) {
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HeldElsewhere() { release(); }
  void release() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(StoreLock, InAForkedChildTheForkingThreadKeepsItsHoldAndAnotherThreadsHoldIsRefused) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  const std::string mine_root = root.path() + "/mine";
  const std::string other_root = root.path() + "/other";
  ASSERT_EQ(::mkdir(mine_root.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(other_root.c_str(), 0777), 0);
  StoreLock mine(mine_root, ProcessLock::Target::kFolder);
  StoreLock other(other_root, ProcessLock::Target::kFolder);
  StoreLock idle(root.path(), ProcessLock::Target::kFolder);
  Mutex plain;
  mine.lock();
  mine.lock();
  HeldElsewhere<StoreLock> other_held(other);
  HeldElsewhere<Mutex> plain_held(plain);
  EXPECT_EQ(in_child([&] {
              // Re-entrant for the forking thread, at the depth it had.
              if (!mine.held_by_me() || !mine.try_lock()) return 1;
              for (int i = 0; i < 3; ++i) mine.unlock();
              if (mine.held_by_me()) return 2;
              // Its last release let go of nothing the parent holds.
              ProcessLock probe(mine_root, ProcessLock::Target::kFolder);
              if (probe.try_lock_for_seconds(0.05)) return 3;
              // Held by a thread that is gone: refused, never waited for.
              try {
                other.try_lock_for_seconds(5);
                return 4;
              } catch (const Error& e) {
                if (std::string(e.what()) != StoreLock::kInheritedInUse) return 5;
              }
              // A plain mutex another thread held is free here.
              if (!plain.try_lock()) return 6;
              plain.unlock();
              if (!idle.try_lock_for_seconds(5)) return 7;
              idle.unlock();
              return 0;
            }),
            0);
  // The parent's holds are as they were.
  EXPECT_TRUE(mine.held_by_me());
  EXPECT_EQ(in_child([&] {
              ProcessLock probe(mine_root, ProcessLock::Target::kFolder);
              return probe.try_lock_for_seconds(0.05) ? 1 : 0;
            }),
            0);
  mine.unlock();
  mine.unlock();
  other_held.release();
  plain_held.release();
  EXPECT_TRUE(other.try_lock_for_seconds(5));
  other.unlock();
}

// How many of this process's descriptors are open on `path`'s file or
// folder.
int descriptors_on(const std::string& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (entry->d_name[0] == '.' || ::fstat(std::atoi(entry->d_name), &st) != 0) continue;
    if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) ++count;
  }
  ::closedir(dir);
  return count;
}

TEST(StoreLock, AForkedChildClosesEveryLockDescriptorItDoesNotHold) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  const std::string idle_root = root.path() + "/idle";
  const std::string other_root = root.path() + "/other";
  const std::string mine_root = root.path() + "/mine";
  const std::string file = root.path() + "/.vectors.lock";
  for (const std::string& folder : {idle_root, other_root, mine_root}) ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  StoreLock idle(idle_root, ProcessLock::Target::kFolder);
  StoreLock idle_file(file, ProcessLock::Target::kFile);
  StoreLock other(other_root, ProcessLock::Target::kFolder);
  StoreLock mine(mine_root, ProcessLock::Target::kFolder);
  for (StoreLock* lock : {&idle, &idle_file}) {  // opened, then let go
    lock->lock();
    lock->unlock();
  }
  mine.lock();
  HeldElsewhere<StoreLock> other_held(other);
  for (const std::string& path : {idle_root, file, other_root, mine_root}) ASSERT_EQ(descriptors_on(path), 1) << path;
  EXPECT_EQ(in_child([&] {
              // Only the forking thread's hold keeps its descriptor...
              if (descriptors_on(idle_root) != 0 || descriptors_on(file) != 0) return 1;
              if (descriptors_on(other_root) != 0) return 2;
              if (descriptors_on(mine_root) != 1) return 3;
              // ...until the child lets go of it.
              mine.unlock();
              if (descriptors_on(mine_root) != 0) return 4;
              // A lock taken afresh opens one of the child's own.
              if (!idle.try_lock_for_seconds(5)) return 5;
              const bool own = descriptors_on(idle_root) == 1;
              idle.unlock();
              return own ? 0 : 6;
            }),
            0);
  // The parent's descriptors and holds are as they were.
  for (const std::string& path : {idle_root, file, other_root, mine_root}) EXPECT_EQ(descriptors_on(path), 1) << path;
  EXPECT_TRUE(mine.held_by_me());
  mine.unlock();
}

TEST(ProcessLock, AParentThatDiesHoldingItFreesItThoughItsChildLives) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The parent opens the target, forks a child that outlives it, then
  // takes the lock and dies holding it.
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::close(ready[0]);
    ProcessLock held(root.path(), ProcessLock::Target::kFolder);
    held.lock();
    held.unlock();
    const pid_t child = ::fork();
    if (child == 0) {
      ::sleep(60);  // killed by the test, long before
      ::_exit(0);
    }
    held.lock();
    if (::write(ready[1], &child, sizeof child) != sizeof child) ::_exit(2);
    ::_exit(0);
  }
  ::close(ready[1]);
  pid_t child = 0;
  ASSERT_EQ(::read(ready[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  ProcessLock third(root.path(), ProcessLock::Target::kFolder);
  EXPECT_TRUE(third.try_lock_for_seconds(5));
  third.unlock();
  ::kill(child, SIGKILL);
  ::close(ready[0]);
}

TEST(ProcessLock, AHolderWhoseTargetWasReplacedIsTold) {
  if (!ProcessLock::enabled()) GTEST_SKIP() << "process locks are off";
  TempFolder root("process_lock");
  const std::string file = root.path() + "/.vectors.lock";
  ProcessLock lock(file, ProcessLock::Target::kFile);
  ProcessLock::check_held_targets();  // nothing held
  lock.lock();
  ProcessLock::check_held_targets();  // still in place
  ASSERT_EQ(::rename(file.c_str(), (file + ".away").c_str()), 0);
  try {
    ProcessLock::check_held_targets();
    FAIL() << "a replaced target passed";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ESTALE);
    EXPECT_EQ(e.filename(), file);
  }
  lock.unlock();
  ProcessLock::check_held_targets();  // held no more
}

}  // namespace
}  // namespace quarrin
