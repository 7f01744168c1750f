#include "common/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/file_io.h"

namespace quarrin {

namespace detail {

// One per target and process: the descriptor the advisory lock is taken
// on, and the in-process lock that makes it re-entrant per thread.
struct ProcessLockCore {
  ProcessLockCore(int descriptor, uint64_t dev, uint64_t ino)
      : fd(descriptor), device(dev), inode(ino), pid(::getpid()) {}
  ProcessLockCore(const ProcessLockCore&) = delete;
  ProcessLockCore& operator=(const ProcessLockCore&) = delete;
  ~ProcessLockCore() {
    if (fd >= 0) ::close(fd);
  }

  const int fd;
  const uint64_t device;
  const uint64_t inode;
  const pid_t pid;
  std::recursive_timed_mutex mu;
  int depth = 0;             // guarded by mu
  bool os_locked = false;    // guarded by mu: whether flock succeeded
};

}  // namespace detail

namespace {

using detail::ProcessLockCore;
using Clock = std::chrono::steady_clock;

bool read_enabled() {
  const char* value = std::getenv("QUARRIN_PROCESS_LOCKS");
  return value == nullptr || std::strcmp(value, "off") != 0;
}

std::mutex& registry_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Cores by (device, inode) of their target, for this process (a core made
// before a fork is the parent's and is not found by the child).
std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<ProcessLockCore>>& registry() {
  static auto* map = new std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<ProcessLockCore>>;
  return *map;
}

// Opens the target for locking; -1 when it cannot be opened.
int open_target(const std::string& path, ProcessLock::Target kind) {
  int fd;
  do {
    if (kind == ProcessLock::Target::kFolder) {
      // A root reached through a link is locked as the folder it names, as
      // every process writing through either spelling reaches that folder.
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
      // A regular file only: a FIFO at the lock file's place must not block
      // the open, and a link is not followed out of the root.
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    }
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      (kind == ProcessLock::Target::kFile ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes the advisory lock; false when the file system cannot lock it (the
// holder then goes on with its in-process lock alone) or, with a deadline,
// when the deadline passed first (`timed_out` set).
bool os_lock(int fd, const Clock::time_point* deadline, bool& timed_out) {
  timed_out = false;
  if (deadline == nullptr) {
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) return true;
      if (errno != EINTR) return false;
    }
  }
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto now = Clock::now();
    if (now >= *deadline) {
      timed_out = true;
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, *deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

// Acquires `core`, taking the advisory lock on its first acquisition.
bool acquire(ProcessLockCore& core, const Clock::time_point* deadline) {
  if (deadline == nullptr) {
    core.mu.lock();
  } else if (!core.mu.try_lock_until(*deadline)) {
    return false;
  }
  if (core.depth == 0) {
    bool timed_out = false;
    core.os_locked = os_lock(core.fd, deadline, timed_out);
    if (timed_out) {
      core.mu.unlock();
      return false;
    }
  }
  ++core.depth;
  return true;
}

void release(ProcessLockCore& core) {
  if (--core.depth == 0 && core.os_locked) {
    ::flock(core.fd, LOCK_UN);
    core.os_locked = false;
  }
  core.mu.unlock();
}

}  // namespace

bool ProcessLock::enabled() {
  static const bool on = read_enabled();
  return on;
}

// The path is kept as the OS knows it; a path no file can have locks nothing.
ProcessLock::ProcessLock(std::string path, Target kind)
    : path_(files::os_path_if_any(path).value_or(std::string())), kind_(kind) {}

ProcessLock::~ProcessLock() = default;

std::shared_ptr<ProcessLockCore> ProcessLock::resolve() {
  if (path_.empty() || !enabled()) return nullptr;
  // The target as it is now: a root removed and made again is a new target,
  // and so is every target after a fork.
  struct stat st {};
  const bool present =
      (kind_ == Target::kFolder ? ::stat(path_.c_str(), &st) : ::lstat(path_.c_str(), &st)) == 0;
  if (core_ && present && core_->pid == ::getpid() && core_->device == static_cast<uint64_t>(st.st_dev) &&
      core_->inode == static_cast<uint64_t>(st.st_ino)) {
    return core_;
  }
  core_.reset();
  if (!present && kind_ == Target::kFolder) return nullptr;
  const int fd = open_target(path_, kind_);
  if (fd < 0) return nullptr;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    ::close(fd);
    return nullptr;
  }
  const std::pair<uint64_t, uint64_t> key{opened.st_dev, opened.st_ino};
  std::lock_guard<std::mutex> guard(registry_mu());
  auto& map = registry();
  for (auto it = map.begin(); it != map.end();) {
    it = it->second.expired() ? map.erase(it) : std::next(it);
  }
  std::shared_ptr<ProcessLockCore> core = map[key].lock();
  if (core && core->pid != ::getpid()) core.reset();
  if (core) {
    ::close(fd);
  } else {
    core = std::make_shared<ProcessLockCore>(fd, key.first, key.second);
    map[key] = core;
  }
  core_ = core;
  return core_;
}

void ProcessLock::lock() {
  std::shared_ptr<ProcessLockCore> core = resolve();
  if (core) acquire(*core, nullptr);
  held_ = std::move(core);
}

bool ProcessLock::try_lock_for(double seconds) {
  if (seconds < 0 || seconds > 1e9) {  // beyond any wait a clock can count
    lock();
    return true;
  }
  std::shared_ptr<ProcessLockCore> core = resolve();
  if (core) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    if (!acquire(*core, &deadline)) return false;
  }
  held_ = std::move(core);
  return true;
}

void ProcessLock::unlock() {
  std::shared_ptr<ProcessLockCore> core = std::move(held_);
  held_.reset();
  if (core) release(*core);
}

}  // namespace quarrin
