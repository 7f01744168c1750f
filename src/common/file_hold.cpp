#include "common/file_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quarrin::files {

FileHold::FileHold(FileHold&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), identity_(other.identity_) {}

FileHold& FileHold::operator=(FileHold&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    identity_ = other.identity_;
  }
  return *this;
}

FileHold::~FileHold() { reset(); }

void FileHold::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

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
  hold.fd_ = fd;
  hold.identity_ = found;
  return hold;
}

}  // namespace quarrin::files
