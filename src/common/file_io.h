// The core's file utilities: the only code in the engine that opens files
// for writing. Every write goes to a temporary file in the target's folder
// and is renamed over the target, so a crash leaves the old file or the new
// one, never part of one.
//
// Paths are byte strings handed to the OS as they are. A path holding a NUL
// byte is refused with the host's ValueError by functions that throw
// (throw_nul_in_path), and is simply absent for the predicates. OSError carries the errno
// and the path named in the call, as the host's own functions report them.
//
// Thread safety: every function is safe to call from any thread; concurrent
// writers of one path each leave a whole file (the last rename wins).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_decode.h"

namespace quarrin::files {

// Whether write_file_atomic() waits for the data to reach the disk. kNone
// survives any crash of the process; kFsync also survives a crash of the
// machine, at the cost of a disk flush per write (see bench/bench_file_io.py).
enum class Durability { kNone, kFsync };

// Replaces the file at `path` with `data`: writes a temporary file
// ".NAME.tmp-<pid>-<random>" beside it, then renames it over `path`. A new
// file gets mode 0666 less the umask, as the host's open() gives; an existing
// regular file keeps its permission bits. A symlink at `path` is replaced by
// the file, not followed. With kFsync, the file is flushed before the rename
// and the folder after it. The replaced file is let go on a background
// thread: where the file system gives freed blocks back to the disk at once,
// that can take longer than the whole write.
// Throws OSError(errno, path) on any failure, after removing the temporary
// file; the old file is then untouched.
void write_file_atomic(std::string_view path, std::string_view data,
                       Durability durability = Durability::kNone);

// write_file_atomic() into a folder that almost always exists: the folder
// (with its parents) is created only when the first write finds it missing,
// then the write is tried once more.
void write_file_atomic_creating_folder(std::string_view path, std::string_view data);

// write_file_atomic() of the concatenation of `parts`, written one after
// the other without joining them in memory first.
void write_file_atomic_parts(std::string_view path, std::span<const std::string_view> parts,
                             Durability durability = Durability::kNone);

// Whether `name` (a bare file name) has the form of write_file_atomic()'s
// temporary files. A crash between the write and the rename leaves one
// behind; code that lists a folder of its own files skips these.
bool is_atomic_temp_name(std::string_view name);

// The host's ValueError for a path holding a NUL byte, handed to the os
// function named `function` ("mkdir", "stat") as its argument `argument`:
// "embedded null byte", or, where the host names the function (CPython 3.13
// on; host_profile.h), "mkdir: embedded null character in path". open()
// names none in any version: pass nullptr for what the host opens.
[[noreturn]] void throw_nul_in_path(const char* function, const char* argument = "path");

// The bytes the OS knows `path` by, as os.fsencode(path) gives them: the
// engine keeps a path in the host's str form, where a byte of a file name
// that is not UTF-8 is the surrogate U+DC80..U+DCFF, and only the call into
// the OS takes this form. Throws throw_nul_in_path(function)'s ValueError
// and, for any other lone surrogate, the UnicodeEncodeError os.fsencode()
// throws. Convert once: the answer is no longer a path in the engine's form.
std::string os_path(std::string_view path, const char* function = nullptr);

// os_path(), or nothing for a path no file can have.
std::optional<std::string> os_path_if_any(std::string_view path);

// open(path, "rb").read() of a regular file (links followed). Throws
// OSError(errno, path); a folder gives IsADirectoryError (EISDIR) as the
// host's open() does. A FIFO, socket or device is a data file no one can
// read: it is never read nor waited on, and gives OSError(EINVAL, "Not a
// regular file", path), as unreadable as a file without permission.
std::string read_file(std::string_view path);

// A file's bytes in one block of memory of their own, for a large file that
// is read once and kept: the block is not cleared before the read, so
// reading costs little more than the copy from the page cache.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }

 private:
  friend std::shared_ptr<const FileBytes> read_file_bytes(std::string_view path);
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

// open(path, "rb").read() into a FileBytes. Throws OSError as read_file().
std::shared_ptr<const FileBytes> read_file_bytes(std::string_view path);

// open(path, encoding="utf-8", errors="replace").read(): invalid UTF-8
// replaced as decode_utf8_replace() does, then universal newlines ("\r\n" and
// "\r" become "\n"). A byte order mark is kept. Throws OSError as read_file().
std::string read_text(std::string_view path);

// How read_regular_file_in_pieces() ended.
enum class PieceRead {
  kOk,       // every piece was handed over
  kMissing,  // nothing exists at the path (or its existence cannot be told)
  kFailed,   // something exists but is not a readable regular file
};

// read_text() of a regular file only (links followed): a folder fails as
// opening it does (IsADirectoryError), and anything else that is not a
// regular file (a FIFO, a socket, a device) is never opened for reading, so
// it can neither block the caller nor feed it without end: ValueError
// "'<path>' is not a regular file". Throws OSError as read_file().
std::string read_regular_text(std::string_view path);

// Reads the regular file at `path` (links followed; relative to the working
// directory) in pieces of at most `buffer_size` bytes, handing each to
// `piece`, so a file of any size is never held whole. A FIFO, socket or
// device is never read (it could block or never end): kFailed. Never throws
// for a file-system condition; what `piece` throws propagates.
PieceRead read_regular_file_in_pieces(const std::string& path, size_t buffer_size,
                                      const std::function<void(std::string_view)>& piece);

// open(path, encoding="utf-8").read(): as read_text() but invalid UTF-8
// throws UnicodeError with the host's message (check_utf8()).
// Throws OSError, UnicodeError.
std::string read_text_strict(std::string_view path);

// Renames the file (or folder) at `path` to "PATH.corrupt-<local time>",
// e.g. "state.json.corrupt-20261214T153012.123456", adding ".1", ".2", ...
// when that name is taken, and returns the new path. Used on a file that
// cannot be parsed before treating it as empty, so the next save cannot
// destroy what was in it; the caller logs the move (log_message).
// Throws OSError(errno, path), e.g. FileNotFoundError when nothing is there.
std::string move_aside(std::string_view path);

// What a cache of a parsed file compares at every call to see an outside
// change: a rewrite through write_file_atomic() always gives a new inode.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Replaces the bytes of the existing regular file at `path` from byte
// `offset` on with `data`, in place, and returns the file's identity after
// the write. Only for a format whose reader detects a write cut short (a
// torn tail) and keeps what comes before it: an append then costs the new
// bytes alone, where write_file_atomic() rewrites the whole file. The file
// is neither created nor followed through a symlink, and a FIFO in its
// place is never waited on. A write that fails (a full disk, the file-size
// limit) puts the file back to its previous bytes before the error is
// thrown, so only a kill can leave a torn tail; the bytes replaced are read
// first to that end.
// Throws OSError(errno, path) (FileNotFoundError when missing, ELOOP for a
// symlink, EINVAL or ENXIO for anything but a regular file); ValueError
// when `offset` is beyond the end of the file.
FileIdentity overwrite_tail(std::string_view path, uint64_t offset, std::string_view data);

// The identity of the file at `path` (symlinks followed), or nullopt when
// nothing is there (ENOENT, ENOTDIR). Throws OSError for other failures
// (EACCES, ELOOP, ...), ValueError for an embedded NUL.
std::optional<FileIdentity> identity(std::string_view path);

// write_file_atomic_parts() for a file the caller has just found missing,
// such as a content-addressed object: its folder is created when missing
// (as write_file_atomic_creating_folder() does), no old file's permission
// bits are looked for (a file that appeared meanwhile is replaced with the
// default mode), and the identity of the file written is returned, read
// from the open file rather than by looking the path up again.
// Throws OSError as write_file_atomic().
FileIdentity write_new_file_atomic(std::string_view path, std::span<const std::string_view> parts);

// Writes `parts` as a new file at `path` unless a file is there already,
// as an object store keeps the first copy of a content-addressed object:
// the temporary file is renamed into place without replacing anything (a
// look first, then the rename, where the file system cannot do that in one
// step), and the identity of the file written is returned; nullopt when a
// file was there, which is then left as it was. A name that resolves to
// nothing (a dangling symlink) is replaced. The folder is created when
// missing. Throws OSError as write_file_atomic().
std::optional<FileIdentity> create_file_atomic(std::string_view path, std::span<const std::string_view> parts);

// What write_file_atomic_settled() wrote.
struct WrittenFile {
  // The new file's, read from it before the rename.
  FileIdentity identity;
  // Whether its modification time was stamped, to the nanosecond, before
  // the clock tick in which it was renamed into place. File times advance
  // in ticks (milliseconds), so a file changed in place within the tick of
  // its last write can keep its identity; a settled file cannot: any later
  // change of its bytes gives it a later time. False on a file system that
  // keeps coarser times, or when the stamp could not be set.
  bool settled = false;
};

// write_file_atomic_parts() (no flush) for a file whose parse a cache keeps
// by its identity: the identity is that of the file written, even should
// another take its place at once, and the file is settled where the file
// system allows, so the cache can trust the identity without comparing
// the bytes. Throws OSError as write_file_atomic().
WrittenFile write_file_atomic_settled(std::string_view path, std::span<const std::string_view> parts);

// os.path.isfile / isdir / exists: symlinks followed; any failure is false.
bool is_regular_file(std::string_view path);
bool is_dir(std::string_view path);
bool exists(std::string_view path);

// os.makedirs(path, exist_ok=exist_ok): creates missing parents (mode 0777
// less the umask). Throws OSError(errno, the folder that failed);
// FileExistsError when `path` exists and exist_ok is false, or when it exists
// and is not a folder.
void make_dirs(std::string_view path, bool exist_ok = false);

// os.mkdir(path) of one level; with exist_ok, an existing folder is fine.
// Throws OSError(errno, path).
void make_dir(std::string_view path, bool exist_ok = false);

// os.listdir(path): the entry names in the order the OS gives them, without
// "." and "..". Throws OSError(errno, path).
std::vector<std::string> list_dir(std::string_view path);

// sorted(os.listdir(path)): byte order, which is code point order for UTF-8.
std::vector<std::string> list_dir_sorted(std::string_view path);

// shutil.rmtree(path): removes the folder and everything below it, never
// following a symlink (a link inside is removed, not its target). A symlink
// at `path` itself throws OSError(ELOOP, "Cannot call rmtree on a symbolic
// link", path); a file throws NotADirectoryError. Other failures throw
// OSError(errno, path of the entry) unless ignore_errors, which removes what
// it can and returns.
void remove_tree(std::string_view path, bool ignore_errors = false);

// os.remove(path). With missing_ok, a missing file is fine (like pathlib's
// unlink(missing_ok=True)). Throws OSError(errno, path).
void remove_file(std::string_view path, bool missing_ok = false);

// hashlib.sha256 of the contents of the regular file at `path`, streamed in
// chunks, as 64 lowercase hex characters; nullopt when `path` is not a
// regular file (a folder, FIFO, socket or device), which is never read and
// never blocks the caller. Throws OSError(errno, path) when it cannot be
// opened or read (FileNotFoundError when missing).
std::optional<std::string> sha256_file_hex(std::string_view path);

// Whether the file at `path` holds exactly the bytes `expected`, read in
// small pieces against them (no copy of the whole file is made; a
// difference stops the read). Throws OSError as read_file() when it cannot
// be opened or read.
bool contents_equal(std::string_view path, std::string_view expected);
// The same for the concatenation of `expected`, never joined in memory.
bool contents_equal(std::string_view path, std::span<const std::string_view> expected);

namespace detail {

// move_aside() with a given stamp instead of the current time, so the
// numbering of taken names can be tested.
std::string move_aside_with_stamp(std::string_view path, std::string_view stamp);

}  // namespace detail
}  // namespace quarrin::files
