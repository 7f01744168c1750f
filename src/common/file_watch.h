// Whether a file was written in place since a given moment, learnt from an
// inotify watch on its folder.
//
// A cache that keeps a parsed file checks the file's identity (device,
// inode, size, modification time) at every read; a same-size write in place
// within the clock tick of the version kept leaves that identity unchanged,
// so a young file is otherwise read back and compared. A mark taken before
// the file is written answers the same question without reading it: every
// write, truncation or change of times through the file's name in its
// folder after the mark is seen.
//
// One inotify instance serves the process (a child after fork() starts its
// own, so it never takes the parent's events). Where watching is not
// possible (no inotify, its limits reached, a network or user-space file
// system whose changes may come from elsewhere), no mark is given and the
// caller compares the bytes as before.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarrin::files {

struct WatchMark {
  int wd = -1;
  std::string name;
  uint64_t count = 0;  // changes seen through `name` when the mark was taken
  uint64_t epoch = 0;  // the watcher's generation (bumped when events were lost)
};

// A mark for the file at `path`, its folder watched from now on; nullopt
// where watching is not possible. Never throws.
std::optional<WatchMark> watch_mark(const std::string& path);

// Whether no change reached the file through its name since `mark` was
// taken; false whenever that is not known (events lost, folder gone).
// Never throws.
bool unchanged_since(const WatchMark& mark);

}  // namespace quarrin::files
