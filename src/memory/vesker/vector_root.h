// What every vector store of one process on one root folder shares: one
// re-entrant lock, so the stores' load-modify-save of an agent's file cannot
// interleave, and the cache of each agent's parsed file, each entry used
// only while the file's identity (device, inode, size, modification time)
// is the one it was read or written with.
//
// Roots are told apart by the device and inode of the root folder, so two
// spellings of one folder share their state.
//
// Thread safety: `mu` guards `cache`. Callers from Python release the GIL
// before they may wait for it; nothing is printed while it is held.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/file_io.h"
#include "common/store_lock.h"
#include "common/vectors_codec.h"
#include "memory/vesker/similarity.h"

namespace quarrin::vesker {

class VectorRoot {
 public:
  // An agent's map as later loads see it: every vector in the 32-bit
  // layout that create_vector makes.
  struct Cached {
    files::FileIdentity identity;
    std::shared_ptr<const vectors::VectorMap> map;
    // The first vectors of the map interleaved for the semantic ranker
    // (all of them when made by the first search of this version of the
    // map, or those of an earlier version when vectors were added since);
    // null until then, and for maps too small or of mixed lengths.
    std::shared_ptr<const VectorBlocks> blocks;
    bool blocks_tried = false;
  };

  // `lock_file` is the hidden file that other processes on the root lock.
  explicit VectorRoot(const std::string& lock_file) : mu(lock_file, ProcessLock::Target::kFile) {}
  VectorRoot(const VectorRoot&) = delete;
  VectorRoot& operator=(const VectorRoot&) = delete;

  StoreLock mu;
  std::unordered_map<std::string, Cached> cache;  // by agent folder name; GUARDED_BY(mu)
};

// The state shared by the stores of the folder `root_path`, which exists.
// Throws OSError when the folder cannot be examined.
std::shared_ptr<VectorRoot> shared_root(const std::string& root_path);

}  // namespace quarrin::vesker
