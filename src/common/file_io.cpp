#include "common/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "common/errors.h"
#include "common/fs_encoding.h"
#include "common/host_exit.h"
#include "common/host_profile.h"
#include "common/ids.h"
#include "common/lazy_value.h"
#include "common/paths.h"
#include "common/process_lock.h"
#include "common/thread_start.h"
#include "common/timestamp.h"
#include "common/utf8.h"

namespace quarrin::files {

// The bytes the OS knows a path by, as os.fsencode() gives them: a
// file name the host listed with an undecodable byte holds that byte as the
// surrogate U+DC80..U+DCFF, which becomes the byte again. Any other lone
// surrogate cannot be encoded and throws the host's UnicodeEncodeError; an
// embedded NUL would cut the path short silently, so it is refused as the
// host refuses it. The engine keeps and shows paths in its own form; only
// the call into the OS takes this one, so no path is converted twice. An
// OSError names the path in these bytes, which the binding decodes as the
// host does (os.fsdecode()).
void throw_nul_in_path(const char* function, const char* argument) {
  if (function != nullptr && host::host_profile().os_nul_message_names_function) {
    throw ValueError(std::string(function) + ": embedded null character in " + argument);
  }
  throw ValueError("embedded null byte");
}

std::string os_path(std::string_view path, const char* function) {
  if (path.find('\0') != std::string_view::npos) throw_nul_in_path(function);
  return fs_encoding::encode(path);
}

// os_path(), or nothing for a path no file can have (the host's exists()
// answers False for it).
std::optional<std::string> os_path_if_any(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (fs_encoding::is_utf8() && !utf8::has_surrogate(path)) return std::string(path);
  try {
    return fs_encoding::encode(path);
  } catch (const UnicodeEncodeError&) {
    return std::nullopt;
  }
}

namespace {

constexpr size_t kChunk = 1 << 16;
constexpr const char* kNotRegular = "Not a regular file";

// Closes a file descriptor on scope exit unless released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int get() const { return fd_; }
  // Closes now and reports close()'s own error (0 or an errno).
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `data`; returns 0 or the errno of the failing write.
int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, std::min(left, size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes every part in order, many parts per system call; returns 0 or the
// errno.
int write_parts(int fd, std::span<const std::string_view> parts) {
  constexpr size_t kBatch = 512;  // below IOV_MAX
  constexpr size_t kSmall = size_t{1} << 20;
  size_t i = 0;
  while (i < parts.size()) {
    if (parts[i].size() >= kSmall) {  // a big part on its own, in slices
      if (int err = write_all(fd, parts[i])) return err;
      ++i;
      continue;
    }
    iovec iov[kBatch];
    size_t n = 0;
    while (i + n < parts.size() && n < kBatch && parts[i + n].size() < kSmall) {
      iov[n].iov_base = const_cast<char*>(parts[i + n].data());
      iov[n].iov_len = parts[i + n].size();
      ++n;
    }
    ssize_t written = ::writev(fd, iov, static_cast<int>(n));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write: finish the batch part by part from where it stopped.
    size_t done = static_cast<size_t>(written);
    for (size_t k = 0; k < n; ++k) {
      const size_t len = iov[k].iov_len;
      if (done >= len) {
        done -= len;
        continue;
      }
      if (int err = write_all(fd, parts[i + k].substr(done))) return err;
      done = 0;
    }
    i += n;
  }
  return 0;
}

// Reads from `fd` to the end into `out`; returns 0 or the errno. `hint` is
// the expected size (st_size), which may be wrong for special files.
int read_all(int fd, std::string& out, size_t hint) {
  out.clear();
  out.resize(hint + 1 < kChunk ? kChunk : hint + 1);
  size_t used = 0;
  while (true) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return 0;
}

// ".NAME.tmp-<pid>-<random>" in the folder of the target. Long names are cut
// so the temporary name stays within NAME_MAX; the cut only has to be unique
// together with the pid and random part, not readable.
std::string temp_path_for(std::string_view folder, std::string_view name) {
  unsigned char rnd[6];
  ids::random_bytes(rnd, sizeof rnd);
  std::string stem(name.substr(0, 200));
  std::string tmp_name = "." + stem + ".tmp-" + std::to_string(::getpid()) + "-" +
                         ids::to_hex(std::string_view(reinterpret_cast<char*>(rnd), sizeof rnd));
  return folder.empty() ? tmp_name : paths::join(folder, tmp_name);
}

// Runs `write`, one atomic write of a file at `path`; when the file's folder
// is missing, creates it and runs `write` again. Folders are nearly always
// there, so none is looked for first.
template <class Write>
void creating_folder(std::string_view path, Write&& write) {
  try {
    write();
    return;
  } catch (const OSError& e) {
    if (e.error_number() != ENOENT) throw;
  }
  make_dirs(paths::dirname(path), /*exist_ok=*/true);
  write();
}

}  // namespace

void write_file_atomic_creating_folder(std::string_view path, std::string_view data) {
  creating_folder(path, [&] { write_file_atomic(path, data); });
}

bool is_atomic_temp_name(std::string_view name) {
  // ".NAME.tmp-<pid>-<12 hex>", as temp_path_for() builds it.
  if (name.size() < 2 || name[0] != '.') return false;
  size_t mark = name.rfind(".tmp-");
  if (mark == std::string_view::npos || mark == 0) return false;
  std::string_view rest = name.substr(mark + 5);
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
  }
  std::string_view hex = rest.substr(dash + 1);
  if (hex.size() != 12) return false;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

void fsync_folder(const std::string& folder) {
  int fd = open_retry(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the data itself is already on disk
  ::fsync(fd);
  ::close(fd);
}

// Opens the regular file `path` for reading as open(path, "rb") does and
// sets `size_hint` to its size. Data files are regular files: anything else
// is never read, since a FIFO would wait for a writer and a device could
// feed the reader without end. The open itself does not wait (O_NONBLOCK,
// cleared again for the read). Throws OSError: EISDIR for a folder, as the
// host's open() gives; EINVAL "Not a regular file" for a FIFO, socket or
// device.
Fd open_to_read(const std::string& path, size_t& size_hint) {
  Fd fd(open_retry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) throw OSError(errno, path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw OSError(errno, path);
  if (S_ISDIR(st.st_mode)) throw OSError(EISDIR, path);
  if (!S_ISREG(st.st_mode)) throw OSError(EINVAL, kNotRegular, path);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw OSError(errno, path);
  size_hint = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return fd;
}

std::string read_path(std::string_view path_view) {
  std::string path = os_path(path_view);
  size_t hint = 0;
  Fd fd = open_to_read(path, hint);
  std::string data;
  if (int err = read_all(fd.get(), data, hint)) throw OSError(err, path);
  return data;
}

void remove_tree_at(int parent_fd, const std::string& name, const std::string& shown_path,
                    bool ignore_errors);

// Removes every entry of the open folder `dir_fd`, whose path (for messages)
// is `shown_path`. Consumes `dir_fd`.
void remove_entries(int dir_fd, const std::string& shown_path, bool ignore_errors) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    int err = errno;
    ::close(dir_fd);
    if (!ignore_errors) throw OSError(err, shown_path);
    return;
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  std::vector<std::pair<std::string, bool>> entries;  // name, is a real folder
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0 && !ignore_errors) throw OSError(errno, shown_path);
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool is_folder;
    if (e->d_type != DT_UNKNOWN) {
      is_folder = e->d_type == DT_DIR;
    } else {
      struct stat st;
      is_folder = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::string(name), is_folder);
  }
  int fd = ::dirfd(dir);
  for (const auto& [name, is_folder] : entries) {
    std::string child = paths::join(shown_path, name);
    if (is_folder) {
      remove_tree_at(fd, name, child, ignore_errors);
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && !ignore_errors) {
      throw OSError(errno, child);
    }
  }
}

// Removes the folder `name` inside `parent_fd` and everything below it. The
// folder is opened with O_NOFOLLOW: a folder swapped for a symlink meanwhile
// is refused instead of followed.
void remove_tree_at(int parent_fd, const std::string& name, const std::string& shown_path,
                    bool ignore_errors) {
  int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (!ignore_errors) throw OSError(errno, shown_path);
    return;
  }
  remove_entries(fd, shown_path, ignore_errors);
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && !ignore_errors) {
    throw OSError(errno, shown_path);
  }
}

}  // namespace

namespace {

// Closes the descriptors of replaced files on a thread of its own. The last
// reference to a replaced file frees its blocks, and on a file system that
// discards freed blocks at once that waits for the disk (milliseconds, up to
// a tenth of a second under load), which the writer need not wait for.
//
// The hand-off comes after the rename, when the write has happened: it
// never fails, and allocates nothing but the thread's start (the queue is
// a fixed ring, the closer lives in static storage), so no caller sees an
// error for a file that was replaced. Nor does the thread once it runs: it
// touches no thread-local data, whose first touch glibc would allocate,
// and a failure of which ends the process; after each close it only
// waits.
class ReplacedFileCloser {
 public:
  // Closes `fd`, which holds a replaced file of `size` bytes, soon; or now
  // when no background close can be had (in a forked child, when the thread
  // cannot start) or when the files waiting would hold too much disk space.
  static void close_later(int fd, int64_t size) noexcept {
    // Never destroyed: a close may still be pending when the process exits.
    alignas(ReplacedFileCloser) static unsigned char storage[sizeof(ReplacedFileCloser)];
    static constinit OnceGate made;  // a fork never leaves a child waiting on its making
    if (!made.done() && made.begin()) {
      new (storage) ReplacedFileCloser();
      made.finish();
    }
    std::launder(reinterpret_cast<ReplacedFileCloser*>(storage))->push(fd, size > 0 ? static_cast<uint64_t>(size) : 0);
  }

 private:
  // Deleted files keep their blocks until closed: what may wait is bounded.
  // The bytes bound leaves room for a store file of a whole library (the
  // code half's contexts file passes 64 MiB), whose close also drops its
  // cached pages, tens of milliseconds the writer need not wait for.
  static constexpr size_t kMaxWaiting = 64;
  static constexpr uint64_t kMaxWaitingBytes = uint64_t{256} << 20;

  ReplacedFileCloser() noexcept = default;

  void push(int fd, uint64_t size) noexcept {
    if (::getpid() == pid_) {  // in a forked child the thread and its lock are not ours
      std::unique_lock<std::mutex> guard(mu_);
      if (count_ < kMaxWaiting && waiting_bytes_ + size <= kMaxWaitingBytes && start_locked()) {
        waiting_[(first_ + count_) % kMaxWaiting] = Waiting{fd, size};
        ++count_;
        waiting_bytes_ += size;
        guard.unlock();
        ready_.notify_one();
        return;
      }
    }
    ::close(fd);
  }

  // Whether the thread runs; false (and the caller closes inline) when it
  // cannot start, for want of threads or of memory. The start returns once
  // the thread is past its own (common/thread_start.h), so the write that
  // started it leaves no thread half-started behind.
  bool start_locked() noexcept {
    if (started_) return true;
    static constexpr thread_start::Entry kEntry{
        "quarrin-closer", nullptr,
        [](const void* self) noexcept { (*static_cast<ReplacedFileCloser* const*>(self))->run(); },
        thread_start::Ending::kDetached};
    try {
      thread_start::start(kEntry, this);
    } catch (const std::exception&) {  // std::system_error, std::bad_alloc
      return false;
    }
    started_ = true;
    return true;
  }

  [[noreturn]] void run() noexcept {
    for (;;) {
      Waiting next;
      {
        std::unique_lock<std::mutex> guard(mu_);
        // Never in a core call: idle_wait, which touches no thread-local
        // data, so this thread never allocates (host_exit.h says why).
        host_exit::idle_wait([&] { ready_.wait(guard, [this] { return count_ != 0; }); });
        next = waiting_[first_];
      }
      ::close(next.fd);
      std::lock_guard<std::mutex> guard(mu_);
      first_ = (first_ + 1) % kMaxWaiting;  // counted until closed: its blocks were held till now
      --count_;
      waiting_bytes_ -= next.size;
    }
  }

  struct Waiting {
    int fd = -1;
    uint64_t size = 0;
  };
  const pid_t pid_ = ::getpid();
  std::mutex mu_;
  std::condition_variable ready_;
  std::array<Waiting, kMaxWaiting> waiting_{};  // guarded by mu_: count_ from first_, as a ring
  size_t first_ = 0;                            // guarded by mu_
  size_t count_ = 0;                            // guarded by mu_
  uint64_t waiting_bytes_ = 0;                  // guarded by mu_
  bool started_ = false;                        // guarded by mu_
};

}  // namespace

void write_file_atomic(std::string_view path, std::string_view data, Durability durability) {
  write_file_atomic_parts(path, std::span<const std::string_view>(&data, 1), durability);
}

namespace {

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// Stamps the open file's modification time an odd number of nanoseconds
// before the coarse clock's current tick, which file times are taken from,
// and answers whether the file system kept that time exactly. When it did
// and the file is renamed into place after this call, any later change of
// its bytes stamps a time of this tick or later: a different identity. The
// stamp lies within a few ticks of the last write, never after the call. An
// odd count of nanoseconds survives only a file system that keeps them all.
//
// The stamp follows the fine clock, two ticks behind it, so two files
// settled in one tick (by this process or another) differ in it too: the
// file system hands a freed inode number to the next file made, and a file
// of the same size that took the place of a settled one, settled within the
// same tick, must not pass for it.
bool settle_mtime(int fd) {
  struct timespec coarse;
  struct timespec fine;
  struct timespec tick;
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &coarse) != 0 || ::clock_gettime(CLOCK_REALTIME, &fine) != 0 ||
      ::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) {
    return false;
  }
  const auto ns = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  int64_t stamp = ns(fine) - 2 * std::max<int64_t>(ns(tick), 1000000);
  // Should the coarse clock lag further, its tick bounds the stamp.
  if (stamp >= ns(coarse)) stamp = ns(coarse) - 1;
  if (stamp % 2 == 0) --stamp;
  if (stamp <= 0) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {stamp / 1000000000, stamp % 1000000000}};
  struct stat st;
  if (::futimens(fd, times) != 0 || ::fstat(fd, &st) != 0) return false;
  return identity_of(st).mtime_ns == stamp;
}

// Renames `tmp` to `path` unless a file is there: then *existed is set and
// `tmp` left alone. One step where the file system can rename without
// replacing; a name that resolves to nothing (a dangling symlink) is
// replaced, as a look before the rename would find nothing there. Returns
// 0 or the errno of the failing rename.
int rename_new(const std::string& tmp, const std::string& path, bool& existed) {
  existed = false;
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EEXIST && err != EINVAL && err != ENOSYS) return err;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    existed = true;
    return 0;
  }
  return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

// write_file_atomic_parts(); with `keep_mode` false an old file's permission
// bits are not looked for. With `written`, the new file's identity is read
// from it before it is closed (a rename changes neither its inode, size
// nor modification time). With `settled`, its modification time is
// stamped first and *settled tells whether settle_mtime() held. With
// `existed`, a file already at `path` is kept: the new one is removed and
// *existed set (see rename_new()).
void write_atomic(std::string_view path_view, std::span<const std::string_view> parts, Durability durability,
                  bool keep_mode, FileIdentity* written, bool* settled = nullptr, bool* existed = nullptr) {
  std::string path = os_path(path_view);
  std::string name = paths::basename(path);
  if (name.empty()) throw OSError(EISDIR, path);  // "folder/" names no file
  std::string folder = paths::dirname(path);

  struct stat old;
  if (keep_mode) keep_mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = temp_path_for(folder, name);
    fd = open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw OSError(errno, path);

  Fd file(fd);
  int err = 0;
  if (keep_mode && ::fchmod(file.get(), old.st_mode & 07777) != 0) err = errno;
  if (!err) err = write_parts(file.get(), parts);
  if (!err && settled != nullptr) *settled = settle_mtime(file.get());
  if (!err && durability == Durability::kFsync && ::fsync(file.get()) != 0) err = errno;
  if (!err && written != nullptr) {
    struct stat st;
    if (::fstat(file.get(), &st) == 0) {
      *written = identity_of(st);
    } else {
      err = errno;
    }
  }
  if (int close_err = file.close_now(); !err) err = close_err;
  if (!err) {
    // Last look before publishing: a lock target replaced meanwhile means
    // other processes may have saved under the new one.
    try {
      ProcessLock::check_held_targets();
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
  }
  // The entry the rename replaces, held (without opening its content) so
  // that letting it go happens on the closer's thread.
  const int replaced = err || !keep_mode ? -1 : open_retry(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (!err && existed != nullptr) {
    err = rename_new(tmp, path, *existed);
    if (!err && *existed) {
      ::unlink(tmp.c_str());
      if (replaced >= 0) ::close(replaced);
      return;
    }
  } else if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
  }
  if (replaced >= 0) ReplacedFileCloser::close_later(replaced, old.st_size);
  if (err) {
    ::unlink(tmp.c_str());
    throw OSError(err, path);
  }
  if (durability == Durability::kFsync) fsync_folder(folder);
}

}  // namespace

void write_file_atomic_parts(std::string_view path, std::span<const std::string_view> parts,
                             Durability durability) {
  write_atomic(path, parts, durability, /*keep_mode=*/true, nullptr);
}

FileIdentity write_new_file_atomic(std::string_view path, std::span<const std::string_view> parts) {
  FileIdentity written;
  creating_folder(path, [&] { write_atomic(path, parts, Durability::kNone, /*keep_mode=*/false, &written); });
  return written;
}

std::optional<FileIdentity> create_file_atomic(std::string_view path, std::span<const std::string_view> parts) {
  FileIdentity written;
  bool existed = false;
  creating_folder(path, [&] {
    write_atomic(path, parts, Durability::kNone, /*keep_mode=*/false, &written, nullptr, &existed);
  });
  if (existed) return std::nullopt;
  return written;
}

WrittenFile write_file_atomic_settled(std::string_view path, std::span<const std::string_view> parts) {
  WrittenFile out;
  write_atomic(path, parts, Durability::kNone, /*keep_mode=*/true, &out.identity, &out.settled);
  return out;
}

PieceRead read_regular_file_in_pieces(const std::string& path, size_t buffer_size,
                                      const std::function<void(std::string_view)>& piece) {
  const std::optional<std::string> os = os_path_if_any(path);
  if (!os) return PieceRead::kMissing;
  struct stat st;
  if (::stat(os->c_str(), &st) != 0) return PieceRead::kMissing;
  if (!S_ISREG(st.st_mode)) return PieceRead::kFailed;
  // O_NONBLOCK: should the path turn into a FIFO after the check, opening
  // it must not wait for a writer; fstat below then refuses it.
  int fd = ::open(os->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return PieceRead::kFailed;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return PieceRead::kFailed;
  if (buffer_size == 0) buffer_size = 1;
  std::vector<char> buffer(buffer_size);
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return PieceRead::kFailed;
    }
    if (got == 0) return PieceRead::kOk;
    piece(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
}

std::string read_file(std::string_view path) { return read_path(path); }

bool contents_equal(std::string_view path, std::string_view expected) {
  return contents_equal(path, std::span<const std::string_view>(&expected, 1));
}

bool contents_equal(std::string_view path_view, std::span<const std::string_view> expected) {
  std::string path = os_path(path_view);
  size_t size = 0;
  Fd fd = open_to_read(path, size);
  size_t total = 0;
  for (std::string_view part : expected) total += part.size();
  if (size != total) return false;
  constexpr size_t kPiece = size_t{256} << 10;
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  size_t offset = 0;  // into the whole expected text
  size_t part = 0;    // the part holding byte `offset`
  size_t in_part = 0;
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.get(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    if (n == 0) return offset == total;
    size_t got = static_cast<size_t>(n);
    if (got > total - offset) return false;
    for (const char* at = buffer.get(); got > 0;) {
      while (in_part == expected[part].size()) {
        ++part;
        in_part = 0;
      }
      const size_t take = std::min(got, expected[part].size() - in_part);
      if (std::memcmp(at, expected[part].data() + in_part, take) != 0) return false;
      at += take;
      got -= take;
      in_part += take;
      offset += take;
    }
  }
}

FileBytes::~FileBytes() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
}

std::shared_ptr<const FileBytes> read_file_bytes(std::string_view path_view) {
  std::string path = os_path(path_view);
  size_t hint = 0;
  Fd fd = open_to_read(path, hint);
  constexpr size_t kPage = size_t{64} << 10;
  auto out = std::shared_ptr<FileBytes>(new FileBytes());
  auto map = [&](size_t size) {
    // Anonymous pages are zero only when first touched, and the read
    // touches each one once.
    size = (size + kPage - 1) / kPage * kPage;
    void* p = out->data_ == nullptr
                  ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : ::mremap(out->data_, out->mapped_, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    out->data_ = static_cast<char*>(p);
    out->mapped_ = size;
  };
  map(hint + 1);
  while (true) {
    if (out->size_ == out->mapped_) map(out->mapped_ * 2);
    ssize_t n = ::read(fd.get(), out->data_ + out->size_, out->mapped_ - out->size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    if (n == 0) break;
    out->size_ += static_cast<size_t>(n);
  }
  return out;
}

std::string read_text(std::string_view path) {
  std::string data = read_path(path);
  if (!utf8::is_valid(data)) data = utf8::decode_replace(data);
  translate_newlines_in_place(data);
  return data;
}

std::string read_regular_text(std::string_view path_view) {
  std::string path = os_path(path_view);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw OSError(errno, path);
  // Messages name the path as the host shows it, not in the OS's bytes.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw ValueError("'" + std::string(path_view) + "' is not a regular file");
  // O_NONBLOCK: should the path turn into a FIFO after the check, opening it
  // must not wait for a writer; the check after opening refuses it.
  Fd fd(open_retry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) throw OSError(errno, path);
  if (::fstat(fd.get(), &st) != 0) throw OSError(errno, path);
  if (S_ISDIR(st.st_mode)) throw OSError(EISDIR, path);
  if (!S_ISREG(st.st_mode)) throw ValueError("'" + std::string(path_view) + "' is not a regular file");
  std::string data;
  if (int err = read_all(fd.get(), data, st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0)) throw OSError(err, path);
  if (!utf8::is_valid(data)) data = utf8::decode_replace(data);
  translate_newlines_in_place(data);
  return data;
}

std::string read_text_strict(std::string_view path) {
  std::string data = read_path(path);
  utf8::check(data);
  translate_newlines_in_place(data);
  return data;
}

std::string move_aside(std::string_view path) {
  return detail::move_aside_with_stamp(
      path, timeutil::file_stamp_from_epoch_micros(timeutil::epoch_micros_now()));
}

std::string detail::move_aside_with_stamp(std::string_view path_view, std::string_view stamp) {
  // The host renames the file aside: os.rename names its argument "src".
  if (path_view.find('\0') != std::string_view::npos) throw_nul_in_path("rename", "src");
  std::string path = os_path(path_view);
  const std::string suffix = ".corrupt-" + std::string(stamp);
  for (unsigned counter = 0;; ++counter) {
    const std::string tail = counter == 0 ? suffix : suffix + "." + std::to_string(counter);
    const std::string target = path + tail;
    // RENAME_NOREPLACE: an earlier copy moved aside under the same name is
    // never overwritten, even by a concurrent mover.
    // The answer is a path in the engine's form, as the caller gave it.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return std::string(path_view) + tail;
    }
    int err = errno;
    if (err == EEXIST) continue;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without RENAME_NOREPLACE: check, then rename.
      struct stat st;
      if (::lstat(target.c_str(), &st) == 0) continue;
      if (::rename(path.c_str(), target.c_str()) == 0) return std::string(path_view) + tail;
      err = errno;
    }
    throw OSError(err, path);
  }
}


namespace {

// Reads exactly `out.size()` bytes at `offset`; returns 0 or an errno (EIO
// when the file ends first).
int pread_all(int fd, std::string& out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Gives the open file its old length back and writes `old_bytes`, the
// bytes it held from `offset` to that length, over what replaced them.
// Shrinking and rewriting bytes that already have their place on disk need
// no new space, so this works where the write failed for a full disk or
// the file-size limit. Returns 0 or an errno.
int put_back(int fd, uint64_t offset, const std::string& old_bytes) {
  if (::ftruncate(fd, static_cast<off_t>(offset + old_bytes.size())) != 0) return errno;
  size_t done = 0;
  while (done < old_bytes.size()) {
    ssize_t n = ::pwrite(fd, old_bytes.data() + done, old_bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

FileIdentity overwrite_tail(std::string_view path_view, uint64_t offset, std::string_view data) {
  std::string path = os_path(path_view);
  // Read and write: the bytes replaced are kept to be put back on failure.
  // Non-blocking, so a FIFO at the file's place is refused, not waited on.
  const int fd = open_retry(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw OSError(errno, path);
  Fd file(fd);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw OSError(errno, path);
  if (!S_ISREG(st.st_mode)) throw OSError(EINVAL, kNotRegular, path);
  if (const int flags = ::fcntl(file.get(), F_GETFL);
      flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw OSError(errno, path);
  if (offset > static_cast<uint64_t>(st.st_size))
    throw ValueError("offset " + std::to_string(offset) + " is beyond the end of " + std::string(path_view));
  ProcessLock::check_held_targets();
  std::string old_bytes(static_cast<size_t>(static_cast<uint64_t>(st.st_size) - offset), '\0');
  if (int err = pread_all(file.get(), old_bytes, offset)) throw OSError(err, path);
  int err = 0;
  if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) err = errno;
  if (!err) err = write_all(file.get(), data);
  const uint64_t end = offset + data.size();
  if (!err && end < static_cast<uint64_t>(st.st_size) && ::ftruncate(file.get(), static_cast<off_t>(end)) != 0)
    err = errno;
  if (!err && ::fstat(file.get(), &st) != 0) err = errno;
  if (err) {
    put_back(file.get(), offset, old_bytes);  // best effort: the write's error is the one to report
    throw OSError(err, path);
  }
  if (int close_err = file.close_now()) {
    // Whether the bytes reached the file is unknown: put the old ones back
    // through a new descriptor.
    const int again = open_retry(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (again >= 0) {
      Fd reopened(again);
      put_back(reopened.get(), offset, old_bytes);
    }
    throw OSError(close_err, path);
  }
  return identity_of(st);
}

std::optional<FileIdentity> identity(std::string_view path_view) {
  std::string path = os_path(path_view, "stat");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw OSError(errno, path);
  }
  return identity_of(st);
}

bool is_regular_file(std::string_view path) {
  struct stat st;
  const std::optional<std::string> os = os_path_if_any(path);
  return os && ::stat(os->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(std::string_view path) {
  struct stat st;
  const std::optional<std::string> os = os_path_if_any(path);
  return os && ::stat(os->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(std::string_view path) {
  struct stat st;
  const std::optional<std::string> os = os_path_if_any(path);
  return os && ::stat(os->c_str(), &st) == 0;
}

void make_dir(std::string_view path_view, bool exist_ok) {
  std::string path = os_path(path_view, "mkdir");
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int err = errno;
  if (exist_ok && is_dir(path_view)) return;
  throw OSError(err, path);
}

void make_dirs(std::string_view path_view, bool exist_ok) {
  std::string path = os_path(path_view, "mkdir");
  // The folders above are named in the engine's form: make_dirs() and
  // exists() take that form.
  std::string head = paths::dirname(path_view);
  std::string tail = paths::basename(path_view);
  if (tail.empty()) {
    tail = paths::basename(head);
    head = paths::dirname(head);
  }
  if (!head.empty() && !tail.empty() && !exists(head)) {
    try {
      make_dirs(head, exist_ok);
    } catch (const OSError& e) {
      // Another thread or process may have made it meanwhile.
      if (e.error_number() != EEXIST) throw;
    }
    if (tail == ".") return;  // "new/." exists once "new" does
  }
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int err = errno;
  // Not only EEXIST: the OS may report EACCES or EROFS first for a folder
  // that is there.
  if (exist_ok && is_dir(path_view)) return;
  throw OSError(err, path);
}

std::vector<std::string> list_dir(std::string_view path_view) {
  std::string path = os_path(path_view, "listdir");
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throw OSError(errno, path);
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) throw OSError(errno, path);
      break;
    }
    std::string_view name(e->d_name);
    // Names in the engine's form, as os.listdir() gives them for a str.
    if (name != "." && name != "..") names.push_back(fs_encoding::decode(name));
  }
  return names;
}

std::vector<std::string> list_dir_sorted(std::string_view path) {
  std::vector<std::string> names = list_dir(path);
  std::sort(names.begin(), names.end());
  return names;
}

void remove_tree(std::string_view path_view, bool ignore_errors) {
  std::string path = os_path(path_view, "lstat");
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (ignore_errors) return;
    throw OSError(errno, path);
  }
  if (S_ISLNK(st.st_mode)) {
    if (ignore_errors) return;
    throw OSError(ELOOP, "Cannot call rmtree on a symbolic link", path);
  }
  int fd = open_retry(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (ignore_errors) return;
    throw OSError(errno, path);
  }
  remove_entries(fd, path, ignore_errors);
  if (::rmdir(path.c_str()) != 0 && !ignore_errors) throw OSError(errno, path);
}

void remove_file(std::string_view path_view, bool missing_ok) {
  std::string path = os_path(path_view, missing_ok ? "unlink" : "remove");
  if (::unlink(path.c_str()) == 0) return;
  if (missing_ok && errno == ENOENT) return;
  throw OSError(errno, path);
}

std::optional<std::string> sha256_file_hex(std::string_view path_view) {
  std::string path = os_path(path_view);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw OSError(errno, path);
  if (!S_ISREG(st.st_mode)) return std::nullopt;  // never open a device or FIFO
  // O_NONBLOCK: if the path was swapped for a FIFO since the stat, the open
  // returns at once instead of waiting for a writer.
  Fd fd(open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw OSError(errno, path);
  if (::fstat(fd.get(), &st) != 0) throw OSError(errno, path);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  ids::Sha256 hash;
  std::string buf(kChunk, '\0');
  while (true) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    if (n == 0) break;
    hash.update(buf.data(), static_cast<size_t>(n));
  }
  return hash.hex_digest();
}

}  // namespace quarrin::files
