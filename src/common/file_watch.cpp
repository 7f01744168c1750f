#include "common/file_watch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "common/thread_annotations.h"

namespace quarrin::files {

namespace {

// Where another machine or a user-space server may change a file, the
// local kernel does not see every write: no watch counts there.
bool remote_file_system(const std::string& folder) {
  struct statfs info;
  if (::statfs(folder.c_str(), &info) != 0) return true;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
    case 0x65735546UL:  // FUSE
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9P
    case 0x5346414FUL:  // AFS
    case 0x6B414653UL:  // kAFS
    case 0x47504653UL:  // GPFS
    case 0x0BD00BD0UL:  // Lustre
      return true;
    default:
      return false;
  }
}

constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB;

class Watcher {
 public:
  std::optional<WatchMark> mark(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    MutexLock guard(mu_);
    if (!ready()) return std::nullopt;
    drain();
    auto known = wd_of_folder_.find(folder);
    int wd;
    if (known != wd_of_folder_.end()) {
      wd = known->second;
    } else {
      if (remote_file_system(folder)) return std::nullopt;
      wd = ::inotify_add_watch(fd_, folder.c_str(), kChanges | IN_ONLYDIR);
      if (wd < 0) return std::nullopt;
      // The same folder reached by another spelling shares the watch.
      wd_of_folder_[folder] = wd;
    }
    uint64_t& count = counts_[wd].try_emplace(name, 0).first->second;
    return WatchMark{wd, std::move(name), count, epoch_};
  }

  bool unchanged_since(const WatchMark& mark) {
    MutexLock guard(mu_);
    if (!ready()) return false;
    drain();
    if (mark.epoch != epoch_) return false;
    auto names = counts_.find(mark.wd);
    if (names == counts_.end()) return false;
    auto it = names->second.find(mark.name);
    return it != names->second.end() && it->second == mark.count;
  }

 private:
  // The instance of this process; a child after fork() drops the one it
  // inherited (reading it would take the parent's events).
  bool ready() QUARRIN_REQUIRES(mu_) {
    const pid_t pid = ::getpid();
    if (fd_ >= 0 && pid == owner_) return true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    forget_all();
    if (pid == owner_ && gave_up_) return false;
    owner_ = pid;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    gave_up_ = fd_ < 0;
    return fd_ >= 0;
  }

  void forget_all() QUARRIN_REQUIRES(mu_) {
    ++epoch_;
    wd_of_folder_.clear();
    counts_.clear();
  }

  // Counts every queued change of a watched name.
  void drain() QUARRIN_REQUIRES(mu_) {
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // EAGAIN: nothing more. Anything else: the events are not known.
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) forget_all();
        return;
      }
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
        struct inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof event;
        at += static_cast<ssize_t>(sizeof event + event.len);
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
          forget_all();
          continue;
        }
        if ((event.mask & IN_IGNORED) != 0) {
          // A folder is gone (or unmounted): its marks can no longer tell,
          // and the kernel may hand its watch number to another folder.
          forget_all();
          continue;
        }
        if (event.len == 0) continue;
        auto names = counts_.find(event.wd);
        if (names == counts_.end()) continue;
        auto it = names->second.find(std::string(name, strnlen(name, event.len)));
        if (it != names->second.end()) ++it->second;
      }
    }
  }

  Mutex mu_;
  int fd_ QUARRIN_GUARDED_BY(mu_) = -1;
  pid_t owner_ QUARRIN_GUARDED_BY(mu_) = 0;
  bool gave_up_ QUARRIN_GUARDED_BY(mu_) = false;
  uint64_t epoch_ QUARRIN_GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, int> wd_of_folder_ QUARRIN_GUARDED_BY(mu_);
  // Changes seen per watched name, only for the names marks were taken for.
  std::unordered_map<int, std::unordered_map<std::string, uint64_t>> counts_ QUARRIN_GUARDED_BY(mu_);
};

Watcher& watcher() {
  static Watcher* instance = new Watcher();  // never destroyed: used until exit
  return *instance;
}

}  // namespace

std::optional<WatchMark> watch_mark(const std::string& path) {
  try {
    return watcher().mark(path);
  } catch (...) {  // out of memory: the caller compares instead
    return std::nullopt;
  }
}

bool unchanged_since(const WatchMark& mark) {
  try {
    return watcher().unchanged_since(mark);
  } catch (...) {
    return false;
  }
}

}  // namespace quarrin::files
