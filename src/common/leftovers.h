// What a killed writer can leave in a storage root, how a folder is removed
// so that a kill leaves it whole or gone, and the sweep that clears such
// leftovers when a root is opened. The rule as stored files show it:
// docs/formats/leftovers.md.
//
// Two kinds of leftover, both named by the writer's process id:
//   - a temporary file of write_file_atomic(), ".NAME.tmp-<pid>-<12 hex>",
//     left by a kill between the write and the rename;
//   - an aside folder, ".NAME.deleting-<pid>-<12 hex>", left by a kill
//     while a folder renamed aside by remove_folder_aside() was removed.
//
// The sweep removes a leftover whose writer is gone: no process has its id,
// or, where that cannot be told (a process has the id, but after a reboot or
// a wrap-around of the ids it may be another), the leftover has not changed
// for an hour (kLeftoverAge): no write of the engine keeps a temporary file
// or an aside folder that long. Only those two name forms, exactly (a
// decimal process id, twelve lowercase hex digits), and only the matching
// kind (a regular file for a temporary name, a folder for an aside name)
// are removed; a symlink is never followed nor removed. Processes that open
// one root are taken to share one space of process ids (one machine, one
// container).
//
// Thread safety: every function may be called from any thread; sweeps of
// one folder by several threads or processes at once are safe (each entry
// is removed once, the others find it gone).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrin::files {

// How long a leftover whose process id is in use is kept before the sweep
// takes its writer for gone.
inline constexpr int64_t kLeftoverAgeNs = int64_t{3600} * 1000000000;

// The writer's process id of a temporary file name of write_file_atomic()
// (is_atomic_temp_name()) whose id is a positive decimal number without
// leading zeros; nullopt for any other name.
std::optional<pid_t> atomic_temp_writer(std::string_view name);

// ".NAME.deleting-<pid>-<12 hex>" for the folder `name` (cut to 200 bytes)
// and this process; the random part comes from the OS random source.
std::string aside_name(std::string_view name);

// The writer's process id of an aside name as aside_name() builds it;
// nullopt for any other name.
std::optional<pid_t> aside_writer(std::string_view name);

// Removes the folder at `folder` so that a kill at any moment leaves it
// whole or gone: it is first renamed to aside_name() inside `aside_parent`
// (a folder on the same file system, which listings of `folder`'s parent do
// not show), then removed without following any symlink. Where the rename
// cannot move it there (another file system), it is removed in place.
// REQUIRES: the caller holds the lock that guards writes into `folder`.
// Returns false when nothing is at `folder`. Throws OSError as
// remove_tree() does: ELOOP ("Cannot call rmtree on a symbolic link") for a
// symlink at `folder` and NotADirectoryError for a file, both before
// anything is moved; an error of the removal after the rename names the
// aside folder, which the next sweep removes once this process is gone.
bool remove_folder_aside(std::string_view folder, std::string_view aside_parent);

// Removes the leftovers of gone writers directly inside `folder` (not below
// it). A `folder` that is missing, not a folder, or cannot be read is
// skipped; failures to remove are ignored (the next sweep tries again).
// Returns how many leftovers were removed. Never throws for a file-system
// condition.
size_t sweep_folder(std::string_view folder);

// Whether the folder at `path` (symlinks followed) has not been named to
// this function before in this process, by its identity (device, inode),
// however spelled, among the last detail::kSweptRootsKept folders named
// for the first time (so a process that opens ever new roots keeps a
// bounded record). False when it is not a folder. A root's subfolders are
// swept on its first opening in a process only: a walk of every agent
// folder costs several times a whole opening, while a killed process's
// leftovers wait for the next process that opens the root, at most. A root
// whose record was let go is walked again on its next opening; the sweep
// removes only what no live writer can own, so that is as safe as its
// first opening in any other process.
bool first_sweep_in_process(std::string_view path);

// sweep_folder() of a store root laid out as root, index/ and
// agents/<folder>/: the root (where an agent delete leaves its aside
// folder) every time, and on the root's first sweep in this process
// (first_sweep_in_process()) also its index/ folder and each agent folder.
// A subfolder that is a symlink is not entered.
size_t sweep_store_root(std::string_view root);

namespace detail {

// How many folders first_sweep_in_process() remembers.
inline constexpr size_t kSweptRootsKept = 256;

// sweep_folder() with the current time given, so the age rule can be
// tested. `now_ns` is nanoseconds since the epoch.
size_t sweep_folder_at(std::string_view folder, int64_t now_ns);

}  // namespace detail
}  // namespace quarrin::files
