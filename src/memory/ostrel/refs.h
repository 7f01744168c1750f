// The refs of a history store: one file per branch, tag and agent holding a
// commit id, and HEAD (docs/formats/history_objects.md).
//
// Every name, ref path and id is checked before any file is opened, created
// or replaced; writes go through a temporary file renamed into place, so a
// reader sees the old id or the new one, never an empty file.
//
// Every write of a ref or of HEAD holds the ref lock, which other processes
// on the store root take too (the root folder is its target); a caller that
// reads a ref and moves it from what it read (a commit on the tip) holds the
// lock across both, so no process's move falls in between.
//
// Thread safety: may be used from any thread; reads take no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/store_lock.h"

namespace quarrin::history {

// A branch name, tag name or agent id: not empty, not "." or "..", and no
// "/", backslash or NUL.
bool is_valid_ref_name(std::string_view name) noexcept;

// Not empty, and every "/"-separated segment a valid ref name.
bool is_valid_ref_path(std::string_view ref_path) noexcept;

enum class RefKind { kBranch, kTag, kAgent };

class RefStore {
 public:
  // `root_path`: the absolute store root.
  explicit RefStore(std::string root_path);
  RefStore(const RefStore&) = delete;
  RefStore& operator=(const RefStore&) = delete;

  // The lock held by every ref and HEAD write, re-entrant: hold it from a
  // ref's read to its move.
  StoreLock& lock() const { return lock_; }

  // Writes HEAD holding `text` when nothing is at its path, under the lock.
  // Throws OSError.
  void create_head(std::string_view text) const;

  // The commit id HEAD leads to: the text of its target ref when symbolic
  // (nullopt when that ref does not exist), else HEAD's own stripped text.
  // Throws OSError (FileNotFoundError when HEAD is missing), ValueError for
  // a symbolic target that is not a valid ref path.
  std::optional<std::string> get_head() const;

  // Replaces HEAD with "ref: <ref_or_sha>\n" (symbolic; a valid ref path) or
  // "<ref_or_sha>\n" (a valid object id). Throws ValueError, OSError.
  void set_head(std::string_view ref_or_sha, bool symbolic = true) const;

  // The stripped text of the ref file at `ref_path`, or nullopt when nothing
  // exists there. Throws ValueError for an invalid ref path, OSError and
  // UnicodeError for a file that cannot be read as UTF-8 text.
  std::optional<std::string> resolve_ref(std::string_view ref_path) const;

  // Replaces the ref file at `ref_path` with the 64 bytes of `sha`, creating
  // missing folders. Throws ValueError for an invalid path or id, OSError.
  void update_ref(std::string_view ref_path, std::string_view sha) const;

  // A ref of one kind by name. Throw ValueError for an invalid name, then as
  // resolve_ref() / update_ref().
  std::optional<std::string> get(RefKind kind, std::string_view name) const;
  void set(RefKind kind, std::string_view name, std::string_view sha) const;

  // Name -> stripped text of every entry of the kind's folder whose text is
  // not empty, in the folder's listing order; {} when the folder is missing.
  // An entry that cannot be read as a ref (a folder, a name that is not a
  // valid ref name) fails the whole listing.
  json::Value list(RefKind kind) const;

 private:
  std::string root_path_;
  mutable StoreLock lock_;
};

}  // namespace quarrin::history
