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
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "common/after_fork.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/host_exit.h"
#include "common/lazy_value.h"
#include "common/thread_data.h"

namespace quarrin {

namespace detail {

// One per target and process: the descriptor the advisory lock is taken
// on, and the in-process lock that makes it re-entrant per thread. A core
// that a forked child inherits is the parent's: the child never unlocks its
// descriptor (that would let go of the parent's lock), never finds it for a
// new acquisition, and closes its copy of the descriptor as soon as it does
// not hold it: at the fork, or at the last release of a hold the forking
// thread kept. The copy shares the parent's open file description, so while
// it stayed open the parent's lock would outlive the parent.
//
// The descriptor is opened and the core registered, and the descriptor
// closed, with forks held off (after_fork::NoFork), so every lock
// descriptor a child inherits belongs to a core it resets.
struct ProcessLockCore final : after_fork::Resettable {
  ProcessLockCore(int descriptor, uint64_t dev, uint64_t ino, std::string target, bool folder)
      : fd(descriptor), device(dev), inode(ino), pid(::getpid()), path(std::move(target)), is_folder(folder) {}
  ~ProcessLockCore() { close_descriptor(); }

  // The forking thread keeps what it held, at its depth, with the
  // descriptor; what another thread held is free in the child, and the
  // child's copy of the descriptor of anything it does not hold is closed.
  void reset_in_child() override {
    const bool mine = depth > 0 && owner == std::this_thread::get_id();
    new (&mu) std::recursive_timed_mutex;
    if (mine) {
      for (int i = 0; i < depth; ++i) mu.lock();
    } else {
      depth = 0;
      os_locked = false;
      owner = std::thread::id();
      // Runs inside the child handler, where forks are already held off.
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  // Closes this process's descriptor, never unlocking it first: in a
  // forked child that would let go of the parent's lock, and in the process
  // that took it the close lets go of it anyway.
  void close_descriptor() {
    after_fork::NoFork no_fork;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Whether the target at the path is still the one locked.
  bool still_at_path() const {
    struct stat st {};
    const int rc = is_folder ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return rc == 0 && static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
  }

  // -1 once closed: in a forked child, from the fork or the last release of
  // an inherited hold on; guarded by mu there (and never changed in the
  // process that opened it until the core goes).
  int fd;
  const uint64_t device;
  const uint64_t inode;
  const pid_t pid;
  const std::string path;  // as first opened
  const bool is_folder;
  std::recursive_timed_mutex mu;
  int depth = 0;             // guarded by mu
  bool os_locked = false;    // guarded by mu: whether flock succeeded
  std::thread::id owner;     // guarded by mu: the thread that holds it, while depth > 0
};

}  // namespace detail

namespace {

using detail::ProcessLockCore;
using Clock = std::chrono::steady_clock;

bool read_enabled() {
  const char* value = std::getenv("QUARRIN_PROCESS_LOCKS");
  return value == nullptr || std::strcmp(value, "off") != 0;
}

// Cores by (device, inode) of their target, for this process; a forked
// child starts an empty one, so a core made before the fork is the parent's
// and is not found by the child.
using Registry = std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<ProcessLockCore>>;
after_fork::PerProcess<Registry>& registry() {
  static constinit LazyValue<after_fork::PerProcess<Registry>> registry;  // never destroyed: used until exit
  return registry.get([] { return after_fork::PerProcess<Registry>(); });
}

// The cores the calling thread holds, checked before it publishes a save.
thread_local std::vector<ProcessLockCore*> t_held;
[[maybe_unused]] const bool g_held_prepared = thread_data::on_touch(&ProcessLock::prepare_thread);

// Opens the target for locking; -1 when nothing can share it yet (a folder
// or the folder of a file missing). Throws OSError for a file target that
// is not a regular file (a folder, FIFO, socket or link in its place): the
// engine made none of these, and locking around them would lock nothing.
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
  if (fd < 0) {
    // A link (ELOOP), a folder (EISDIR) or a socket (ENXIO) in a lock
    // file's place.
    if (kind == ProcessLock::Target::kFile && (errno == ELOOP || errno == EISDIR || errno == ENXIO))
      throw OSError(EINVAL, "Not a regular file", path);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  if (kind == ProcessLock::Target::kFile ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
    ::close(fd);
    if (kind == ProcessLock::Target::kFile) throw OSError(EINVAL, "Not a regular file", path);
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
      if (host_exit::marked_wait([fd] { return ::flock(fd, LOCK_EX); }) == 0) return true;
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
    host_exit::marked_wait([&] { std::this_thread::sleep_for(std::min<Clock::duration>(pause, *deadline - now)); });
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

// Acquires `core`, taking the advisory lock on its first acquisition.
bool acquire(ProcessLockCore& core, const Clock::time_point* deadline) {
  // Room in the thread's list first: once the locks are taken, noting them
  // must not fail and leave them held by nobody's account.
  t_held.reserve(t_held.size() + 1);
  {
    // Waiting for another thread's hold or another process's: the host's
    // end does not wait for this thread (common/host_exit.h).
    if (deadline == nullptr) {
      host_exit::marked_wait(core.mu, [&] { core.mu.lock(); });
    } else if (!host_exit::marked_wait([&] { return core.mu.try_lock_until(*deadline); })) {
      return false;
    }
  }
  if (core.depth == 0) {
    bool timed_out = false;
    core.os_locked = os_lock(core.fd, deadline, timed_out);  // its waits marked, as above
    if (timed_out) {
      core.mu.unlock();
      return false;
    }
    t_held.push_back(&core);
    core.owner = std::this_thread::get_id();
  }
  ++core.depth;
  return true;
}

void release(ProcessLockCore& core) {
  if (--core.depth == 0) {
    // Only the process that took the advisory lock lets it go: a forked
    // child shares the parent's open descriptor, and so its lock. The child
    // closes its copy of a hold it inherited instead, once it lets go of it.
    if (core.pid == ::getpid()) {
      if (core.os_locked) ::flock(core.fd, LOCK_UN);
    } else {
      core.close_descriptor();
    }
    core.os_locked = false;
    core.owner = std::thread::id();
    std::erase(t_held, &core);
  }
  core.mu.unlock();
}

}  // namespace

bool ProcessLock::enabled() {
  static constinit LazyValue<const bool> on;
  return on.get(&read_enabled);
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
  std::shared_ptr<ProcessLockCore> core;
  {
    // From the open to the core's registration (or the descriptor's close,
    // when the target has a core already), a fork would hand the child a
    // lock descriptor that no core of its knows of, and so never closes.
    after_fork::NoFork no_fork;
    const int fd = open_target(path_, kind_);
    if (fd < 0) return nullptr;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      ::close(fd);
      return nullptr;
    }
    const std::pair<uint64_t, uint64_t> key{opened.st_dev, opened.st_ino};
    std::lock_guard<std::mutex> guard(registry().mu());
    auto& map = registry().map();
    for (auto it = map.begin(); it != map.end();) {
      it = it->second.expired() ? map.erase(it) : std::next(it);
    }
    std::weak_ptr<ProcessLockCore>* slot = nullptr;
    try {
      slot = &map[key];
    } catch (...) {
      ::close(fd);
      throw;
    }
    core = slot->lock();
    if (core && core->pid != ::getpid()) core.reset();
    if (core) {
      ::close(fd);
    } else {
      try {
        core = std::make_shared<ProcessLockCore>(fd, key.first, key.second, path_, kind_ == Target::kFolder);
      } catch (...) {
        ::close(fd);
        throw;
      }
      *slot = core;
    }
  }
  core_ = core;
  return core_;
}

void ProcessLock::lock() {
  std::shared_ptr<ProcessLockCore> core = resolve();
  if (core) acquire(*core, nullptr);
  held_ = std::move(core);
}

bool ProcessLock::try_lock_for_seconds(double seconds) {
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

void ProcessLock::check_held_targets() {
  for (const ProcessLockCore* core : t_held) {
    if (!core->still_at_path()) throw OSError(ESTALE, "Lock target replaced while held", core->path);
  }
}

void ProcessLock::prepare_thread() noexcept { (void)t_held.size(); }

void ProcessLock::unlock() {
  std::shared_ptr<ProcessLockCore> core = std::move(held_);
  held_.reset();
  if (core) release(*core);
}

}  // namespace quarrin
