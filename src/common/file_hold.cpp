#include "common/file_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "common/after_fork.h"
#include "common/lazy_value.h"

namespace quarrin::files {

namespace detail {

// A held descriptor and its place in the budget's ring. The FileHold that
// owns it and the budget may both let go of it: whoever swaps the
// descriptor out closes it.
struct HeldDescriptor {
  explicit HeldDescriptor(int descriptor) : fd(descriptor) {}
  std::atomic<int> fd;
  // Set when the hold vouches for its file; the budget passes over a node
  // so marked once, clearing the mark.
  std::atomic<bool> used{false};
  // The ring this node is in (0: none), and its neighbours there; guarded
  // by the budget's mutex.
  uint64_t ring = 0;
  HeldDescriptor* prev = nullptr;
  HeldDescriptor* next = nullptr;

  void close_fd() noexcept {
    const int old = fd.exchange(-1, std::memory_order_acq_rel);
    if (old >= 0) ::close(old);
  }
};

}  // namespace detail

namespace {

using detail::HeldDescriptor;

// The process's holds, oldest first, as a circular list. A forked child
// starts with an empty ring of its own: the parent's may be half changed by
// another thread. The holds a child inherits stay valid; they are simply not
// counted there.
class HoldBudget final : public after_fork::Resettable {
 public:
  void admit(HeldDescriptor* node) {
    std::lock_guard<std::mutex> guard(mu_);
    while (count_ >= FileHold::kMaxHeld) evict_one();
    node->ring = ring_id_;
    if (head_ == nullptr) {
      node->prev = node->next = node;
      head_ = node;
    } else {
      node->prev = head_->prev;
      node->next = head_;
      head_->prev->next = node;
      head_->prev = node;
    }
    ++count_;
  }

  void leave(HeldDescriptor* node) noexcept {
    std::lock_guard<std::mutex> guard(mu_);
    if (node->ring == ring_id_) unlink(node);
    node->ring = 0;
  }

  size_t count() {
    std::lock_guard<std::mutex> guard(mu_);
    return count_;
  }

  void reset_in_child() override {
    // Inside fork(), where nothing may allocate (or throw): the parent's
    // mutex may be held by a thread the child has not, so it is made
    // afresh, and the parent's nodes are in another ring from now on.
    new (&mu_) std::mutex;
    ++ring_id_;
    head_ = nullptr;
    count_ = 0;
  }

 private:
  // REQUIRES: mu_ held, the ring not empty. Lets go of the first node not
  // used since the clock's hand last passed it.
  void evict_one() {
    HeldDescriptor* node = head_;
    while (node->used.exchange(false, std::memory_order_relaxed)) node = node->next;
    head_ = node->next;
    unlink(node);
    node->ring = 0;
    node->close_fd();
  }

  void unlink(HeldDescriptor* node) noexcept {
    if (node->next == node) {
      head_ = nullptr;
    } else {
      node->prev->next = node->next;
      node->next->prev = node->prev;
      if (head_ == node) head_ = node->next;
    }
    node->prev = node->next = nullptr;
    --count_;
  }

  std::mutex mu_;
  uint64_t ring_id_ = 1;  // this process's ring: every fork's child counts on
  HeldDescriptor* head_ = nullptr;
  size_t count_ = 0;
};

HoldBudget& budget() {
  static constinit LazyValue<HoldBudget> b;  // never destroyed: holds may go at exit
  return b.get([] { return HoldBudget(); });
}

}  // namespace

FileHold::FileHold() noexcept = default;

FileHold::FileHold(FileHold&& other) noexcept : fd_(std::move(other.fd_)), identity_(other.identity_) {}

FileHold& FileHold::operator=(FileHold&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::move(other.fd_);
    identity_ = other.identity_;
  }
  return *this;
}

FileHold::~FileHold() { reset(); }

bool FileHold::held() const noexcept { return fd_ && fd_->fd.load(std::memory_order_acquire) >= 0; }

bool FileHold::matches(const FileIdentity& now) {
  if (!held()) return false;
  if (now == identity_) {
    fd_->used.store(true, std::memory_order_relaxed);
    return true;
  }
  reset();  // replaced: the version held is gone for good
  return false;
}

void FileHold::reset() noexcept {
  if (!fd_) return;
  budget().leave(fd_.get());
  fd_->close_fd();
  fd_.reset();
}

size_t FileHold::held_count() { return budget().count(); }

FileHold FileHold::of(const std::string& path, const FileIdentity& expected) {
  FileHold hold;
  const std::optional<std::string> os = os_path_if_any(path);
  if (!os) return hold;
  int fd;
  do {
    fd = ::open(os->c_str(), O_PATH | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return hold;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return hold;
  }
  FileIdentity found;
  found.device = static_cast<uint64_t>(st.st_dev);
  found.inode = static_cast<uint64_t>(st.st_ino);
  found.size = static_cast<int64_t>(st.st_size);
  found.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (!(found == expected)) {
    ::close(fd);
    return hold;
  }
  try {
    hold.fd_ = std::make_unique<HeldDescriptor>(fd);
    budget().admit(hold.fd_.get());
  } catch (...) {  // out of memory: no hold, as for a file that cannot be opened
    if (!hold.fd_) ::close(fd);
    hold.reset();
    return hold;
  }
  hold.identity_ = found;
  return hold;
}

}  // namespace quarrin::files
