// A hold on a file whose parse or version a cache keeps between calls: an
// open descriptor that names the file without opening its content (O_PATH).
// While it lasts, the file's inode cannot be freed, so no other file can be
// given its inode number.
//
// That is what makes an identity check sound when several processes replace
// one file by rename. A file system such as ext4 hands a freed inode number
// to the very next file made in the folder, so a file written by another
// process can come back with the number, the size and (within one tick of
// the file clock) the modification time of the version a cache keeps. While
// the kept version is held, a file found with its identity is that very
// file.
//
// The holds of the whole process share one budget of kMaxHeld descriptors,
// however many agents, roots and files the host serves: a new hold beyond it
// lets go of one that was not matched lately (the clock algorithm). A hold
// let go so answers held() false from then on, and its owner does what it
// does for a version it could not hold (compares bytes, or reads the file
// again). A hold whose file was found replaced or removed by matches() lets
// go of it at once.
//
// Thread safety: a FileHold is a plain value used by one thread at a time
// (its owner's lock); distinct objects may be used from any threads, and the
// budget may let go of any of them from another thread. Read held() after
// taking the identity it is to vouch for: a hold still held then was held
// when the identity was taken.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/file_io.h"

namespace quarrin::files {

namespace detail {
struct HeldDescriptor;
}

class FileHold {
 public:
  // The descriptors all holds of the process keep open at most.
  static constexpr size_t kMaxHeld = 256;

  FileHold() noexcept;  // holds nothing
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  FileHold(FileHold&& other) noexcept;
  FileHold& operator=(FileHold&& other) noexcept;
  ~FileHold();

  // Holds the file at `path` (links followed) when it has the identity
  // `expected` (as files::identity() gives it); otherwise, or when it cannot
  // be opened, an empty hold. Never throws.
  static FileHold of(const std::string& path, const FileIdentity& expected);

  bool held() const noexcept;
  // The held file's identity (meaningless when nothing is held).
  const FileIdentity& identity() const { return identity_; }
  // Whether `now` (the identity found at the held path) is the held file,
  // unchanged. False when nothing is held; a hold whose file `now` shows
  // replaced lets go of it.
  bool matches(const FileIdentity& now);

  void reset() noexcept;

  // The descriptors the holds of this process keep open now.
  static size_t held_count();

 private:
  std::unique_ptr<detail::HeldDescriptor> fd_;
  FileIdentity identity_;
};

}  // namespace quarrin::files
