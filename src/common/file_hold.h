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
// Thread safety: a FileHold is a plain value; distinct objects may be used
// from any threads.
#pragma once

#include <string>

#include "common/file_io.h"

namespace quarrin::files {

class FileHold {
 public:
  FileHold() = default;  // holds nothing
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  FileHold(FileHold&& other) noexcept;
  FileHold& operator=(FileHold&& other) noexcept;
  ~FileHold();

  // Holds the file at `path` (links followed) when it has the identity
  // `expected` (as files::identity() gives it); otherwise, or when it cannot
  // be opened, an empty hold. Never throws.
  static FileHold of(const std::string& path, const FileIdentity& expected);

  bool held() const { return fd_ >= 0; }
  // The held file's identity (meaningless when nothing is held).
  const FileIdentity& identity() const { return identity_; }
  // Whether `now` (the identity found at the held path) is the held file,
  // unchanged. False when nothing is held.
  bool matches(const FileIdentity& now) const { return held() && now == identity_; }

  void reset();

 private:
  int fd_ = -1;
  FileIdentity identity_;
};

}  // namespace quarrin::files
