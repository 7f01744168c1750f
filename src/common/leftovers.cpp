#include "common/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <mutex>
#include <set>
#include <ctime>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/fs_encoding.h"
#include "common/file_io.h"
#include "common/ids.h"
#include "common/lazy_value.h"
#include "common/paths.h"
#include "common/thread_annotations.h"
#include "common/utf8.h"

namespace quarrin::files {
namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::string_view kAsideMark = ".deleting-";
constexpr size_t kRandomHex = 12;
// A process id as the kernel gives it fits in a pid_t, at most 10 digits.
constexpr size_t kMaxPidDigits = 10;

// "<pid>-<12 hex>" exactly: a positive decimal id without leading zeros,
// then twelve lowercase hex digits, as the engine writes them.
std::optional<pid_t> parse_writer(std::string_view rest) {
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > kMaxPidDigits || rest[0] == '0') return std::nullopt;
  long long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid > INT_MAX) return std::nullopt;
  std::string_view hex = rest.substr(dash + 1);
  if (hex.size() != kRandomHex) return std::nullopt;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

// ".NAME<mark><pid>-<12 hex>" with NAME not empty.
std::optional<pid_t> writer_of(std::string_view name, std::string_view mark) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const size_t at = name.rfind(mark);
  if (at == std::string_view::npos || at < 2) return std::nullopt;
  return parse_writer(name.substr(at + mark.size()));
}

int64_t now_ns() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ns_of(const struct timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

// Whether the leftover `st` of process `pid` has no writer any more. A
// process id nobody has is certain; one in use may have been handed to
// another process since (after a reboot, or when the ids wrap), so then
// only age tells. The change time moves with every write and with the
// rename that made an aside folder, and no one can set it back.
bool writer_gone(pid_t pid, const struct stat& st, int64_t now) {
  if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const int64_t changed = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
  return now - changed >= kLeftoverAgeNs;
}

// Sweeps the open folder `fd` (consumed), shown as `path`.
size_t sweep_fd(int fd, const std::string& path, int64_t now) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  // Names first, removals after: the listing is not changed while read.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name.size() < 2 || name[0] != '.' || name == "..") continue;
    if (atomic_temp_writer(name) || aside_writer(name)) names.emplace_back(name);
  }
  const int dfd = ::dirfd(dir);
  size_t removed = 0;
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (std::optional<pid_t> pid = atomic_temp_writer(name)) {
      if (!S_ISREG(st.st_mode) || !writer_gone(*pid, st, now)) continue;
      if (::unlinkat(dfd, name.c_str(), 0) == 0) ++removed;
    } else if (std::optional<pid_t> pid = aside_writer(name)) {
      if (!S_ISDIR(st.st_mode) || !writer_gone(*pid, st, now)) continue;
      // remove_tree() looks again and opens every folder without following
      // a link, so an entry swapped for a link meanwhile is left alone.
      const std::string aside = paths::join(path, fs_encoding::decode(name));
      remove_tree(aside, /*ignore_errors=*/true);
      if (!exists(aside)) ++removed;
    }
  }
  return removed;
}

int open_folder(int parent, const char* name, bool follow) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(parent, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The names of the real folders (not links) inside the open folder `fd`.
std::vector<std::string> subfolders(int fd) {
  std::vector<std::string> out;
  const int own = ::dup(fd);
  if (own < 0) return out;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    return out;
  }
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

std::optional<pid_t> atomic_temp_writer(std::string_view name) {
  if (!is_atomic_temp_name(name)) return std::nullopt;
  return writer_of(name, kTempMark);
}

std::optional<pid_t> aside_writer(std::string_view name) { return writer_of(name, kAsideMark); }

std::string aside_name(std::string_view name) {
  unsigned char rnd[kRandomHex / 2];
  ids::random_bytes(rnd, sizeof rnd);
  return "." + std::string(name.substr(0, 200)) + std::string(kAsideMark) + std::to_string(::getpid()) + "-" +
         ids::to_hex(std::string_view(reinterpret_cast<char*>(rnd), sizeof rnd));
}

bool remove_folder_aside(std::string_view folder_view, std::string_view aside_parent) {
  // Refused as shutil.rmtree refuses it (its first call is lstat).
  if (folder_view.find('\0') != std::string_view::npos || aside_parent.find('\0') != std::string_view::npos)
    files::throw_nul_in_path("lstat");
  std::string folder(folder_view);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The OS takes (and an OSError names) the bytes; remove_tree() takes the
  // engine's form.
  const std::string os_folder = os_path(folder);
  struct stat st;
  if (::lstat(os_folder.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw OSError(errno, os_folder);
  }
  // Refused before anything moves, as remove_tree() refuses them.
  if (S_ISLNK(st.st_mode)) throw OSError(ELOOP, "Cannot call rmtree on a symbolic link", os_folder);
  if (!S_ISDIR(st.st_mode)) throw OSError(ENOTDIR, os_folder);
  const std::string aside = paths::join(aside_parent, aside_name(paths::basename(folder)));
  if (::rename(os_folder.c_str(), os_path(aside).c_str()) != 0) {
    const int err = errno;
    // Another file system (or a mount point): no rename can take it aside,
    // so it is removed where it is, as before there was an aside.
    if (err != EXDEV && err != EBUSY) throw OSError(err, os_folder);
    remove_tree(folder);
    return true;
  }
  remove_tree(aside);
  return true;
}

size_t detail::sweep_folder_at(std::string_view folder, int64_t now) {
  const std::optional<std::string> os = os_path_if_any(folder);
  if (!os) return 0;
  const std::string path(folder);
  const int fd = open_folder(AT_FDCWD, os->c_str(), /*follow=*/true);
  if (fd < 0) return 0;
  return sweep_fd(fd, path, now);
}

size_t sweep_folder(std::string_view folder) { return detail::sweep_folder_at(folder, now_ns()); }

bool first_sweep_in_process(std::string_view folder) {
  const std::optional<std::string> os = os_path_if_any(folder);
  struct stat st;
  if (!os || ::stat(os->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  using Key = std::pair<uint64_t, uint64_t>;
  struct Swept {
    quarrin::Mutex mu;
    std::set<Key> swept;
    std::deque<Key> order;  // of swept's keys, oldest first
  };
  static constinit LazyValue<Swept> all;  // never destroyed: used until exit
  Swept& state = all.get([] { return Swept(); });
  std::lock_guard<quarrin::Mutex> guard(state.mu);
  std::set<Key>& swept = state.swept;
  std::deque<Key>& order = state.order;
  const Key key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (!swept.insert(key).second) return false;
  order.push_back(key);
  // The oldest let go: that root's next opening walks it again, as the
  // first opening in another process would, which the sweep's rules make
  // safe for every writer alive.
  if (order.size() > detail::kSweptRootsKept) {
    swept.erase(order.front());
    order.pop_front();
  }
  return true;
}

size_t sweep_store_root(std::string_view root_view) {
  const std::optional<std::string> os_root = os_path_if_any(root_view);
  if (!os_root) return 0;
  const std::string root(root_view);
  const int64_t now = now_ns();
  if (!first_sweep_in_process(root)) return sweep_folder(root);
  const int root_fd = open_folder(AT_FDCWD, os_root->c_str(), /*follow=*/true);
  if (root_fd < 0) return 0;
  size_t removed = 0;
  const int index_fd = open_folder(root_fd, "index", /*follow=*/false);
  if (index_fd >= 0) removed += sweep_fd(index_fd, paths::join(root, "index"), now);
  const int agents_fd = open_folder(root_fd, "agents", /*follow=*/false);
  if (agents_fd >= 0) {
    const std::string agents = paths::join(root, "agents");
    for (const std::string& name : subfolders(agents_fd)) {
      const int agent_fd = open_folder(agents_fd, name.c_str(), /*follow=*/false);
      if (agent_fd >= 0) removed += sweep_fd(agent_fd, paths::join(agents, fs_encoding::decode(name)), now);
    }
    ::close(agents_fd);
  }
  removed += sweep_fd(root_fd, root, now);  // consumes root_fd
  return removed;
}

}  // namespace quarrin::files
